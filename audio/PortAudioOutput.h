#pragma once

#include "audio/BufferedAudioOutput.h"
#include "audio/DeviceRateConverter.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The player on a real device through PortAudio (ALSA, and through ALSA's plugins PulseAudio and
// PipeWire, on Linux; CoreAudio on a Mac). The device runs at its own rate: when that is not the
// stream's 44100 Hz, it is converted on the device's callback (DeviceRateConverter).
class PortAudioOutput : public BufferedAudioOutput {
public:
    struct Options {
        // A device whose name is exactly this, PortAudio's or else one of ALSA's own; the default
        // output device when absent.
        std::optional<std::string> device;
        // The rate to open the device at; the device's own default when absent.
        std::optional<double> sampleRate;
        // The frames the device takes at a time, in stream frames.
        std::int64_t periodFrames = 256;
    };

    PortAudioOutput() : PortAudioOutput(Options{}) {}
    explicit PortAudioOutput(Options options);
    ~PortAudioOutput() override;

    std::string name() const override { return name_; }
    double sampleRate() const override { return sampleRate_; }
    int channels() const override { return deviceChannels; }
    double latencySeconds() const override { return latency_; }
    std::int64_t periodFrames() const override { return period_; }
    std::string devicePriority() const override;

    static constexpr int deviceChannels = 2;

private:
    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* timing, PaStreamCallbackFlags flags,
                        void* self);
    static void onFinished(void* self);
    void render(float* out, std::size_t frames);
    bool isOpen() const override { return stream_ != nullptr; }
    std::expected<void, AudioOutputError> open() override;
    void awaitRunning() const;
    void close() override;

    Options options_;
    PaStream* stream_ = nullptr;
    // Frames the device has asked for since it was opened.
    std::atomic<std::int64_t> framesRequested_{0};
    // Set while close() stops the stream, which then ends as asked, not by itself.
    std::atomic<bool> closing_{false};
    bool initialised_ = false;
    std::string name_ = "PortAudio";
    double sampleRate_ = 0;
    double latency_ = 0;
    std::int64_t period_ = 0;
    // Written once by the device's thread on its first callback, then published.
    std::string priority_;
    std::atomic<bool> priorityAsked_{false};
    DeviceRateConverter converter_{deviceChannels};
};

} // namespace ostrel
