#pragma once

#include "audio/BufferedAudioOutput.h"
#include "audio/DeviceRateConverter.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

// The player as a client of a JACK server (jackd, or PipeWire's JACK service): client "Ostrel"
// with the ports out_L and out_R, playing at the server's rate and period. The stream is
// converted to the server's rate on JACK's process thread (DeviceRateConverter). The server
// named by $JACK_DEFAULT_SERVER is used, or the default one; none is ever started. The server
// going away is the output lost; its xruns are underruns; a period set anew while the client
// runs (jack_bufsize, a patchbay's buffer menu) is a period change.
class JackAudioOutput : public BufferedAudioOutput {
public:
    // Where the ports go once the client runs.
    enum class Connect {
        // To the first two physical playback ports, left to the first.
        automatic,
        // Nowhere: the routing is the user's (a patchbay, a session manager, a DAW).
        none,
    };
    struct Options {
        Connect connect = Connect::automatic;
    };

    static constexpr const char* clientName = "Ostrel";
    static constexpr std::array<const char*, 2> portNames{"out_L", "out_R"};
    static constexpr int deviceChannels = 2;

    // Whether a JACK server answers a client now (none is started to find out).
    static bool serverAnswers();

    JackAudioOutput() : JackAudioOutput(Options{}) {}
    explicit JackAudioOutput(Options options);
    ~JackAudioOutput() override;
    JackAudioOutput(const JackAudioOutput&) = delete;
    JackAudioOutput& operator=(const JackAudioOutput&) = delete;

    std::string name() const override { return name_; }
    double sampleRate() const override { return sampleRate_; }
    int channels() const override { return deviceChannels; }
    double latencySeconds() const override { return latency_; }
    std::int64_t periodFrames() const override { return period_.load(std::memory_order_relaxed); }
    std::string devicePriority() const override { return priority_; }

private:
    static int onProcess(jack_nframes_t frames, void* self);
    static int onXrun(void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    static int onBufferSize(jack_nframes_t frames, void* self);
    // The server's period in the stream's frames.
    std::int64_t streamFrames(jack_nframes_t frames) const;
    void render(jack_nframes_t frames);
    bool isOpen() const override { return client_ != nullptr; }
    // Fails when no server answers, or it refuses the client or its ports.
    std::expected<void, AudioOutputError> open() override;
    std::expected<void, AudioOutputError> registerPorts();
    std::vector<std::string> connectPorts();
    void describe(const std::vector<std::string>& connected);
    void watch();
    void close() override;

    Options options_;
    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, deviceChannels> ports_{};
    DeviceRateConverter converter_{deviceChannels};
    // Interleaved frames from the converter, sized once: the process callback fills a period in
    // runs of this many, whatever period the server takes.
    std::vector<float> interleaved_;
    std::string name_ = "JACK";
    double sampleRate_ = 0;
    double latency_ = 0;
    std::atomic<std::int64_t> period_{0};
    std::string priority_;

    // JACK's shutdown callback may only do what a signal handler may, and its buffer size
    // callback may come on the process thread: they leave what happened here and wake the
    // watcher, a thread of ours that reports the loss or the new period.
    std::array<char, 256> shutdownReason_{};
    std::atomic<bool> shutDown_{false};
    std::atomic<bool> periodSet_{false};
    std::atomic<bool> closing_{false};
    std::counting_semaphore<> watcherWake_{0};
    std::thread watcher_;
};

} // namespace ostrel
