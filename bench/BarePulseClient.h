#pragma once

#include "bench/RecordingClock.h"
#include "platform/ThreadPriority.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

// The device's share of the floor that native audio's latency is held against: a bare libpulse
// client of the same server, nothing between the server's requests and its own samples. It plays
// silence on buffers from the smallest up until one holds (no underflow once requests flow), then
// clicks on that buffer, each written at the start of a request, and the recording tells how long
// each took from its hand-over to its sound. Its loop thread asks for real-time priority, as the
// player's does. Uses the server named by the process's environment (PULSE_SERVER).
class BarePulseClient {
public:
    struct Result {
        std::string failure;            // empty when measured
        std::int64_t bufferFrames = 0;  // asked for, the smallest that held
        std::int64_t grantedFrames = 0; // what the server gave of it
        std::vector<Recording::Time> clicksWritten;
    };

    // The buffers tried, in stream frames at 44100 Hz, smallest first.
    static constexpr std::array<std::int64_t, 9> buffers{32, 48, 64, 96, 128, 192, 256, 384, 512};
    static constexpr int clickCount = 20;

    static Result run() {
        Result result;
        for (std::int64_t frames : buffers) {
            BarePulseClient client;
            if (auto failed = client.open(frames); !failed.empty()) {
                result.failure = failed;
                return result;
            }
            if (!client.holds()) {
                continue;
            }
            result.bufferFrames = frames;
            result.grantedFrames = client.granted_;
            result.clicksWritten = client.playClicks();
            return result;
        }
        result.failure = "no buffer up to " + std::to_string(buffers.back()) + " frames held";
        return result;
    }

    // The time from each click's hand-over to its onset in the recording, sorted; a click not
    // found within 100 ms is left out.
    static std::vector<double> latenciesMs(const Result& result, const Recording& recording) {
        const auto samples = recording.samples();
        const RecordingClock clock = recording.clock();
        std::vector<double> latencies;
        if (clock.empty()) {
            return latencies;
        }
        const std::size_t frames = samples.size() / PipeRecorder::channels;
        for (const auto written : result.clicksWritten) {
            const auto from = static_cast<std::size_t>(std::max(clock.frameAt(written), 0.0));
            const std::size_t to = std::min(frames, from + PipeRecorder::rate / 10);
            for (std::size_t frame = from; frame < to; ++frame) {
                if (std::abs(samples[frame * PipeRecorder::channels]) > clickLevel / 2) {
                    latencies.push_back(
                        recording::ms(clock.timeOf(static_cast<double>(frame)) - written));
                    break;
                }
            }
        }
        std::sort(latencies.begin(), latencies.end());
        return latencies;
    }

    ~BarePulseClient() {
        if (!loop_) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    BarePulseClient(const BarePulseClient&) = delete;
    BarePulseClient& operator=(const BarePulseClient&) = delete;

private:
    static constexpr std::uint32_t rate = 44100;
    static constexpr std::uint32_t frameBytes = 2 * sizeof(float);
    static constexpr std::int16_t clickLevel = 16384; // half of full scale
    static constexpr std::int64_t clickFrames = 88;   // 2 ms
    static constexpr auto clickGap = std::chrono::milliseconds(100);

    BarePulseClient() = default;

    // Empty, or why the server could not be used at all.
    std::string open(std::int64_t frames) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
            return "the bare client's loop cannot be started";
        }
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ostrel bare client");
        pa_context_set_state_callback(context_, &BarePulseClient::signal, loop_);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_threaded_mainloop_wait(loop_);
        }
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(loop_);
            return "the bare client cannot reach the server";
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 2};
        stream_ = pa_stream_new(context_, "bare client", &format, nullptr);
        pa_stream_set_state_callback(stream_, &BarePulseClient::signalStream, loop_);
        pa_stream_set_write_callback(stream_, &BarePulseClient::onWrite, this);
        pa_stream_set_underflow_callback(stream_, &BarePulseClient::onUnderflow, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(frames) * frameBytes;
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr);
        while (pa_stream_get_state(stream_) != PA_STREAM_READY &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_threaded_mainloop_wait(loop_);
        }
        const bool ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
        if (ready) {
            granted_ = pa_stream_get_buffer_attr(stream_)->tlength / frameBytes;
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready ? "" : "the server refuses the bare client's stream";
    }

    // No underflow over 1.5 s once the server's requests have flowed for a quarter of a second
    // (a null sink that was idle may take a second or two to ask for its first).
    bool holds() {
        if (!waitFor([&] { return requests_.load() > 8; }, std::chrono::seconds(5))) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int before = underflows_.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return underflows_.load() == before;
    }

    std::vector<Recording::Time> playClicks() {
        nextClick_.store(recording::Clock::now().time_since_epoch().count());
        waitFor([&] { return clicksStarted_.load() >= clickCount; }, clickGap * (clickCount + 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last one heard
        std::lock_guard lock(mutex_);
        return written_;
    }

    template <class Done> static bool waitFor(Done done, std::chrono::milliseconds limit) {
        const auto until = recording::Clock::now() + limit;
        while (!done()) {
            if (recording::Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static void signal(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signalStream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void onUnderflow(pa_stream*, void* self) {
        ++static_cast<BarePulseClient*>(self)->underflows_;
    }
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self) {
        static_cast<BarePulseClient*>(self)->write(stream, bytes);
    }

    // Silence, or a click begun at the first frame of the request once one is due.
    void write(pa_stream* stream, std::size_t bytes) {
        if (!raised_) {
            raised_ = true;
            raiseThreadPriority(ThreadPriorityLevel::realTime);
        }
        ++requests_;
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) {
            return;
        }
        auto* out = static_cast<float*>(data);
        const std::size_t frames = size / frameBytes;
        std::fill(out, out + frames * 2, 0.0f);
        const auto now = recording::Clock::now();
        const auto due = nextClick_.load();
        bool started = false;
        if (clickLeft_ == 0 && due != 0 && now.time_since_epoch().count() >= due &&
            clicksStarted_.load() < clickCount) {
            clickLeft_ = clickFrames;
            started = true;
            nextClick_.store((now + clickGap).time_since_epoch().count());
        }
        for (std::size_t i = 0; i < frames && clickLeft_ > 0; ++i, --clickLeft_) {
            const float value = (clickLeft_ / 11) % 2 == 0 ? 0.5f : -0.5f;
            out[i * 2] = value;
            out[i * 2 + 1] = value;
        }
        pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        if (started) {
            std::lock_guard lock(mutex_);
            written_.push_back(now);
            ++clicksStarted_;
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::int64_t granted_ = 0;
    std::atomic<int> underflows_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> clicksStarted_{0};
    // Steady-clock ticks at which the next click is due; 0 while none is asked for.
    std::atomic<recording::Clock::rep> nextClick_{0};
    // Loop thread only.
    bool raised_ = false;
    std::int64_t clickLeft_ = 0;
    std::mutex mutex_;
    std::vector<Recording::Time> written_;
};

} // namespace ostrel
