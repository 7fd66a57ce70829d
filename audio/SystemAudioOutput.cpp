#include "audio/SystemAudioOutput.h"

#include "audio/PortAudioOutput.h"
#include "audio/PulseAudioOutput.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// The outputs chosen by name and the player each is played by: the one place a kind of output
// is added.
struct NamedOutput {
    const char* name;
    std::unique_ptr<AudioOutput> (*make)(const SystemAudioOutput::Choice& choice);
};

constexpr std::array namedOutputs{
    NamedOutput{"jack",
                [](const SystemAudioOutput::Choice& choice) -> std::unique_ptr<AudioOutput> {
                    return std::make_unique<JackAudioOutput>(
                        JackAudioOutput::Options{choice.jackConnect});
                }},
};

} // namespace

SystemAudioOutput::Choice SystemAudioOutput::Choice::fromSettings(const Settings& settings) {
    Choice choice;
    choice.output = settings.string("audioOutput").value_or("");
    if (settings.string("jackConnect") == "none") {
        choice.jackConnect = JackAudioOutput::Connect::none;
    }
    return choice;
}

std::vector<std::string> SystemAudioOutput::outputNames() {
    std::vector<std::string> names;
    for (const NamedOutput& output : namedOutputs) {
        names.emplace_back(output.name);
    }
    return names;
}

std::optional<AudioOutputError> SystemAudioOutput::refusal(const std::string& name) {
    const auto names = outputNames();
    if (name.empty() || std::ranges::find(names, name) != names.end()) {
        return std::nullopt;
    }
    std::string known;
    for (const std::string& each : names) {
        known += (known.empty() ? "" : ", ") + each;
    }
    return AudioOutputError{"unknown audio output \"" + name + "\"; the names known are: " + known};
}

std::unique_ptr<AudioOutput> SystemAudioOutput::named(const std::string& name) const {
    for (const NamedOutput& output : namedOutputs) {
        if (name == output.name) {
            return output.make(choice_);
        }
    }
    return nullptr;
}

SystemAudioOutput::SystemAudioOutput() : SystemAudioOutput(Choice{}) {}

SystemAudioOutput::SystemAudioOutput(Choice choice)
    : choice_(std::move(choice)), chosen_(named(choice_.output)) {
    if (!chosen_) {
        chosen_ = std::make_unique<PulseAudioOutput>();
    }
}

SystemAudioOutput::~SystemAudioOutput() = default;

std::expected<void, AudioOutputError> SystemAudioOutput::start() {
    if (choice_.output.empty()) {
        return startDefault();
    }
    if (auto refused = refusal(choice_.output)) {
        return std::unexpected(*refused);
    }
    return startChosen(named(choice_.output));
}

std::expected<void, AudioOutputError>
SystemAudioOutput::startChosen(std::unique_ptr<AudioOutput> output) {
    chosen_ = std::move(output);
    chosen_->onFailure(wake_);
    chosen_->onUnderrun(underrunWake_);
    return chosen_->start();
}

std::expected<void, AudioOutputError> SystemAudioOutput::startDefault() {
    auto started = startChosen(std::make_unique<PulseAudioOutput>());
    if (started) {
        return started;
    }
    // PortAudio's ALSA default device reaches a sound server too, through ALSA's plugin, but with
    // the plugin's large buffers; it is for machines with none.
    auto fallback = startChosen(std::make_unique<PortAudioOutput>());
    if (!fallback) {
        return std::unexpected(
            AudioOutputError{started.error().text + "; " + fallback.error().text});
    }
    return fallback;
}

void SystemAudioOutput::stopEngine() {
    chosen_->stopEngine();
}

std::string SystemAudioOutput::name() const {
    return chosen_->name();
}

double SystemAudioOutput::sampleRate() const {
    return chosen_->sampleRate();
}

int SystemAudioOutput::channels() const {
    return chosen_->channels();
}

double SystemAudioOutput::latencySeconds() const {
    return chosen_->latencySeconds();
}

std::int64_t SystemAudioOutput::periodFrames() const {
    return chosen_->periodFrames();
}

std::string SystemAudioOutput::devicePriority() const {
    return chosen_->devicePriority();
}

std::optional<std::string> SystemAudioOutput::failure() const {
    return chosen_->failure();
}

void SystemAudioOutput::onFailure(std::function<void()> wake) {
    wake_ = std::move(wake);
}

void SystemAudioOutput::onUnderrun(std::function<void()> wake) {
    underrunWake_ = std::move(wake);
}

void SystemAudioOutput::schedule(AudioBuffer buffer, Consumed consumed) {
    chosen_->schedule(std::move(buffer), std::move(consumed));
}

void SystemAudioOutput::play() {
    chosen_->play();
}

void SystemAudioOutput::stop() {
    chosen_->stop();
}

void SystemAudioOutput::skipTo(std::int64_t frames) {
    chosen_->skipTo(frames);
}

bool SystemAudioOutput::isPlaying() const {
    return chosen_->isPlaying();
}

} // namespace ostrel
