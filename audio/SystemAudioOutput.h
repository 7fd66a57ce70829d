#pragma once

#include "audio/AudioOutput.h"
#include "audio/JackAudioOutput.h"
#include "platform/Settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The machine's own sound output, chosen when it starts. By default: the desktop's sound server
// spoken to directly (PulseAudio, or PipeWire's PulseAudio service) when one answers, else
// PortAudio on ALSA's default device. An output chosen by name plays there only. Everything
// else goes to the one chosen. Each start chooses afresh, so an output opened again after its
// server went away plays to the server once it is back.
class SystemAudioOutput : public AudioOutput {
public:
    // What the user chose.
    struct Choice {
        // The output's name (the setting "audioOutput", `ostrel-bridge --audio-output`); the
        // default when empty.
        std::string output;
        // The setting "jackConnect": "none" leaves the JACK ports unconnected, anything else
        // connects them.
        JackAudioOutput::Connect jackConnect = JackAudioOutput::Connect::automatic;

        static Choice fromSettings(const Settings& settings);
    };

    // The names an output can be chosen by, beside the default's empty one.
    static std::vector<std::string> outputNames();
    // Why `name` cannot be played, listing the names that can; none when it can.
    static std::optional<AudioOutputError> refusal(const std::string& name);

    // The default output.
    SystemAudioOutput();
    explicit SystemAudioOutput(Choice choice);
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
    void onUnderrun(std::function<void()> wake) override;

    void schedule(AudioBuffer buffer, Consumed consumed) override;
    void play() override;
    void stop() override;
    void skipTo(std::int64_t frames) override;
    bool isPlaying() const override;

private:
    // The player of the output named; none when no output has that name.
    std::unique_ptr<AudioOutput> named(const std::string& name) const;
    std::expected<void, AudioOutputError> startChosen(std::unique_ptr<AudioOutput> output);
    std::expected<void, AudioOutputError> startDefault();

    Choice choice_;
    // Before start(), the first choice; after a start that found no server, the second.
    std::unique_ptr<AudioOutput> chosen_;
    std::function<void()> wake_;
    std::function<void()> underrunWake_;
};

} // namespace ostrel
