#include "audio/PulseAudioOutput.h"

#include "platform/ThreadPriority.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {

constexpr std::uint32_t frameBytes = sizeof(float) * PulseAudioOutput::deviceChannels;
// A server that takes the connection but does not answer is given up on after this.
constexpr auto answerLimit = std::chrono::seconds(3);

// Holds the loop's lock for a scope; the loop's own thread holds it while it runs callbacks.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void signalLoop(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Waits, with the loop locked, until `done` says so or the limit has passed; whether it did.
template <class Done> bool waitLocked(pa_threaded_mainloop* loop, pa_context* context, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    // The loop signals on every state change; this timer makes sure a silent server still
    // wakes the wait to see the deadline.
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(answerLimit);
    auto* timer =
        pa_context_rttime_new(context, pa_rtclock_now() + limit.count(), signalLoop, loop);
    bool finished = false;
    while (!(finished = done()) && std::chrono::steady_clock::now() < deadline) {
        pa_threaded_mainloop_wait(loop);
    }
    if (timer) {
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
    }
    return finished;
}

} // namespace

PulseAudioOutput::PulseAudioOutput(Options options) : options_(std::move(options)) {}

PulseAudioOutput::~PulseAudioOutput() {
    stopEngine();
}

std::expected<void, AudioOutputError> PulseAudioOutput::open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        return std::unexpected(AudioOutputError{"PulseAudio: its event loop cannot be started"});
    }
    LoopLock lock(loop_);
    if (auto connected = connectContext(); !connected) {
        return connected;
    }
    if (auto connected = connectStream(); !connected) {
        return connected;
    }
    describeSink();
    raiseLoopPriority();
    running_ = true;
    return {};
}

// The loop's thread is the one that fills the server's requests: it asks for real-time priority
// from within, before any audio plays.
void PulseAudioOutput::raiseLoopPriority() {
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(loop_),
        [](pa_mainloop_api*, void* self) {
            auto* output = static_cast<PulseAudioOutput*>(self);
            output->priority_ = raiseThreadPriority(ThreadPriorityLevel::realTime).text();
            pa_threaded_mainloop_signal(output->loop_, 0);
        },
        this);
    waitLocked(loop_, context_, [this] { return !priority_.empty(); });
}

std::expected<void, AudioOutputError> PulseAudioOutput::connectContext() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ostrel");
    if (!context_) {
        return std::unexpected(AudioOutputError{"PulseAudio: no client context"});
    }
    pa_context_set_state_callback(context_, &PulseAudioOutput::onContextState, this);
    // Never starts a server of its own: no server means the other output is used.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(contextError("no server"));
    }
    const bool ready = waitLocked(loop_, context_, [this] {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready) {
        return std::unexpected(AudioOutputError{"PulseAudio: the server does not answer"});
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        return std::unexpected(contextError("no server"));
    }
    return {};
}

std::expected<void, AudioOutputError> PulseAudioOutput::connectStream() {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(streamRate),
                                deviceChannels};
    stream_ = pa_stream_new(context_, "Ostrel native audio", &format, nullptr);
    if (!stream_) {
        return std::unexpected(contextError("no stream"));
    }
    pa_stream_set_state_callback(stream_, &PulseAudioOutput::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioOutput::onWrite, this);

    const pa_buffer_attr attributes = bufferAttributes(false);
    // A stream on a sink the user named is not moved elsewhere when the sink goes (the server
    // would move it to its default unasked): it fails, and whoever chose the sink decides.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        (options_.sink ? PA_STREAM_DONT_MOVE : 0));
    const char* sink = options_.sink ? options_.sink->c_str() : nullptr;
    if (pa_stream_connect_playback(stream_, sink, &attributes, flags, nullptr, nullptr) < 0) {
        return std::unexpected(contextError("the stream is refused"));
    }
    const bool ready = waitLocked(loop_, context_, [this] {
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return std::unexpected(contextError("the stream is refused"));
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    period_ = (granted ? granted->minreq : attributes.minreq) / frameBytes;
    smallBufferBytes_ = granted ? granted->tlength : attributes.tlength;
    heldWhilePlaying_ = smallBufferBytes_ / 2.0;
    latency_ = static_cast<double>(smallBufferBytes_ / frameBytes) / streamRate;
    idle_ = false;
    return {};
}

// The server asks for a period at a time and keeps a few periods ahead of the sink; the latency
// flag makes that the whole latency, the sink's own buffer included.
pa_buffer_attr PulseAudioOutput::bufferAttributes(bool idle) const {
    const auto frames = [](std::int64_t count) {
        return static_cast<std::uint32_t>(std::max<std::int64_t>(count, 1)) * frameBytes;
    };
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength =
        idle ? frames(options_.idleBufferFrames)
             : frames(options_.periodFrames) *
                   static_cast<std::uint32_t>(std::max<std::int64_t>(options_.bufferedPeriods, 1));
    // No prebuffering: a flushed stream would otherwise wait for a whole buffer the server does not
    // ask for (it counts what it dropped as asked for already), and since every request is filled
    // at once, with silence where the queue has nothing, the buffer never runs short anyway.
    attributes.prebuf = 0;
    attributes.minreq = frames(idle ? options_.idlePeriodFrames : options_.periodFrames);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    return attributes;
}

void PulseAudioOutput::setIdle(bool idle) {
    if (!loop_) {
        return;
    }
    LoopLock lock(loop_);
    if (!stream_ || !running_ || idle == idle_) {
        return;
    }
    idle_ = idle;
    const pa_buffer_attr attributes = bufferAttributes(idle);
    if (auto* operation = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
    if (!idle) {
        flushing_ = pa_stream_flush(stream_, &PulseAudioOutput::onFlushed, this);
    }
}

// The server has dropped the idle's silence, its buffer is the small one again, and it asks for
// nothing more until its sink has taken some (it counts what it dropped as asked for already): the
// small buffer is written here. Ahead of the queue, which holds the sound that ended the idle, goes
// as much silence as the server held for the stream while it played, so that sound waits no less
// than one in the middle of playing. Requests that came before this were made for the long buffer;
// answered with silence meanwhile, that silence is dropped too.
void PulseAudioOutput::onFlushed(pa_stream* stream, int, void* self) {
    auto* output = static_cast<PulseAudioOutput*>(self);
    pa_operation_unref(std::exchange(output->flushing_, nullptr));
    if (std::exchange(output->answeredMeanwhile_, false)) {
        if (auto* operation = pa_stream_flush(stream, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }
    const auto held = std::min<std::size_t>(static_cast<std::size_t>(output->heldWhilePlaying_) /
                                                frameBytes * frameBytes,
                                            output->smallBufferBytes_);
    output->writeSilence(held);
    output->render(output->smallBufferBytes_ - held);
}

// What the server holds for the stream, on average over its timing reports (a few a second at
// first, one every 1.5 s later) while playing at the small buffer.
void PulseAudioOutput::noteHeld() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) {
        return;
    }
    const std::int64_t at =
        static_cast<std::int64_t>(timing->timestamp.tv_sec) * 1'000'000 + timing->timestamp.tv_usec;
    if (at == lastTimingAt_) {
        return;
    }
    lastTimingAt_ = at;
    const auto held =
        static_cast<double>(std::max<std::int64_t>(timing->write_index - timing->read_index, 0));
    heldWhilePlaying_ += (held - heldWhilePlaying_) / 8;
}

// The sink's rate and name, for the log; the stream's own rate when the server does not say.
void PulseAudioOutput::describeSink() {
    sinkRate_ = streamRate;
    const char* device = pa_stream_get_device_name(stream_);
    name_ = std::string("PulseAudio ") + (device ? device : "default sink");
    auto* operation =
        pa_context_get_sink_info_by_name(context_, device, &PulseAudioOutput::onSinkInfo, this);
    if (operation) {
        waitLocked(loop_, context_, [operation] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        pa_operation_unref(operation);
    }
}

void PulseAudioOutput::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* output = static_cast<PulseAudioOutput*>(self);
    if (eol == 0 && info) {
        output->sinkRate_ = info->sample_spec.rate;
    }
    pa_threaded_mainloop_signal(output->loop_, 0);
}

AudioOutputError PulseAudioOutput::contextError(const std::string& what) const {
    const int error = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    return {"PulseAudio: " + what + " (" + pa_strerror(error) + ")"};
}

// A server that goes away (ended, killed, restarted) fails the context; one that drops the stream
// (its sink removed) fails the stream. Neither comes back by itself.
void PulseAudioOutput::onContextState(pa_context* context, void* self) {
    auto* output = static_cast<PulseAudioOutput*>(self);
    if (output->running_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        output->fail(output->contextError("the connection to the server ended").text);
    }
    pa_threaded_mainloop_signal(output->loop_, 0);
}

void PulseAudioOutput::onStreamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseAudioOutput*>(self);
    if (output->running_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        output->fail(output->contextError("the stream ended").text);
    }
    pa_threaded_mainloop_signal(output->loop_, 0);
}

void PulseAudioOutput::onWrite(pa_stream*, std::size_t bytes, void* self) {
    auto* output = static_cast<PulseAudioOutput*>(self);
    if (output->flushing_) {
        output->writeSilence(bytes);
        output->answeredMeanwhile_ = true;
        return;
    }
    output->render(bytes);
}

// The server's request for audio, on the loop's thread: nothing here locks (the loop's lock is
// held for us), allocates or waits. What the queue cannot fill is silence, so the server's own
// buffer never runs dry; a dry queue is the player's underrun, counted above. A request larger
// than the client library's block (the idle buffer's first) is filled a block at a time: what is
// left unwritten the server never asks for again.
void PulseAudioOutput::render(std::size_t bytes) {
    if (!idle_) {
        noteHeld();
    }
    buffers_.beginPeriod();
    write(bytes, true);
    buffers_.endPeriod();
}

void PulseAudioOutput::writeSilence(std::size_t bytes) {
    write(bytes, false);
}

void PulseAudioOutput::write(std::size_t bytes, bool fromQueue) {
    while (bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data || size < frameBytes) {
            return;
        }
        const std::size_t frames = size / frameBytes;
        auto* out = static_cast<float*>(data);
        const std::size_t written = fromQueue ? buffers_.pull(out, frames, deviceChannels) : 0;
        std::fill(out + written * deviceChannels, out + frames * deviceChannels, 0.0f);
        pa_stream_write(stream_, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= std::min(bytes, frames * frameBytes);
    }
}

void PulseAudioOutput::close() {
    if (loop_) {
        {
            LoopLock lock(loop_);
            running_ = false;
            if (flushing_) {
                pa_operation_cancel(flushing_);
                pa_operation_unref(std::exchange(flushing_, nullptr));
            }
            answeredMeanwhile_ = false;
            if (stream_) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
            if (context_) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        // Returns once the loop's thread has ended, after which this thread is the only one
        // touching the buffers' consumer side.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

} // namespace ostrel
