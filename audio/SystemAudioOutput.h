#pragma once

#include "audio/AudioOutput.h"

#include <memory>
#include <string>

namespace ostrel {

// The machine's own sound output, chosen when it starts: the desktop's sound server spoken to
// directly (PulseAudio, or PipeWire's PulseAudio service) when one answers, else PortAudio on
// ALSA's default device. Everything else goes to the one chosen. Each start chooses afresh, so
// an output opened again after its server went away plays to the server once it is back.
class SystemAudioOutput : public AudioOutput {
public:
    SystemAudioOutput();
    ~SystemAudioOutput() override;

    std::expected<void, AudioOutputError> start() override;
    void stopEngine() override;
    std::string name() const override;
    double sampleRate() const override;
    int channels() const override;
    double latencySeconds() const override;
    std::int64_t periodFrames() const override;
    std::string devicePriority() const override;
    std::optional<std::string> failure() const override;
    void onFailure(std::function<void()> wake) override;

    void schedule(AudioBuffer buffer, Consumed consumed) override;
    void play() override;
    void stop() override;
    void skipTo(std::int64_t frames) override;
    bool isPlaying() const override;

private:
    // Before start(), the first choice; after a start that found no server, the second.
    std::unique_ptr<AudioOutput> chosen_;
    std::function<void()> wake_;
};

} // namespace ostrel
