#pragma once

#include "audio/AudioOutput.h"
#include "audio/JackAudioOutput.h"
#include "platform/Settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

// The machine's own sound output, chosen when it starts. By default: the desktop's sound server
// spoken to directly (PulseAudio, or PipeWire's PulseAudio service) when one answers, following
// the server's default sink, else PortAudio on ALSA's default device. An output chosen by name
// (a sink of the server, a device of ALSA's, or JACK) plays there only; once it has played, its
// going away (a headset unplugged) is an output lost, and until it is back the default stands in
// and says so in its name; its return is noticed within a few seconds and reported as the
// stand-in's loss, so the player opens it again. Everything else goes to the one chosen. Each
// start chooses afresh, so an output opened again after its server went away plays to the server
// once it is back.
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

    // Why `name` cannot be played now, listing the names that can (the outputs there are); none
    // when it can, or names the default.
    static std::optional<AudioOutputError> refusal(const std::string& name);
    // How often a named output that went away is looked for while the default stands in.
    static constexpr auto returnCheck = std::chrono::seconds(2);

    // The default output.
    SystemAudioOutput();
    explicit SystemAudioOutput(Choice choice);
    ~SystemAudioOutput() override;

    // From any thread: plays into `choice` from now on. While running, the output in use reports
    // itself lost ("switching to …"), so the player opens the new one within its reopen delay;
    // otherwise the next start() opens it.
    void choose(Choice choice);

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
    void onPeriodChange(std::function<void()> wake) override;

    void schedule(AudioBuffer buffer, Consumed consumed) override;
    void play() override;
    void stop() override;
    void skipTo(std::int64_t frames) override;
    bool isPlaying() const override;
    std::int64_t framesWaiting() const override;
    void setIdle(bool idle) override;

private:
    // The player of the output named; none when no output of that name is there now.
    std::unique_ptr<AudioOutput> named(const std::string& name) const;
    void watchForReturn();
    void stopWatching();
    std::expected<void, AudioOutputError> startChosen(std::unique_ptr<AudioOutput> output);
    std::expected<void, AudioOutputError> startDefault();

    Choice choice_;
    // A choice made while running, taken up by the next start().
    mutable std::mutex choosing_;
    std::optional<Choice> chosenNext_;
    std::atomic<bool> switching_{false};
    // Before start(), the first choice; after a start that found no server, the second.
    std::unique_ptr<AudioOutput> chosen_;
    std::function<void()> wake_;
    std::function<void()> underrunWake_;
    std::function<void()> periodWake_;
    // The named output has played once: an absence from now on is its going away.
    bool playedChosen_ = false;
    bool standingIn_ = false;
    // While the default stands in: looks for the named output's return, then wakes the player.
    std::thread watcher_;
    std::mutex watching_;
    std::condition_variable watchEnds_;
    bool stopWatching_ = false;
    std::atomic<bool> chosenIsBack_{false};
};

} // namespace ostrel
