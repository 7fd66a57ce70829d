#include "audio/SystemAudioOutput.h"

#include "audio/PortAudioOutput.h"
#include "audio/PulseAudioOutput.h"

namespace ostrel {

SystemAudioOutput::SystemAudioOutput() : chosen_(std::make_unique<PulseAudioOutput>()) {}

SystemAudioOutput::~SystemAudioOutput() = default;

std::expected<void, AudioOutputError> SystemAudioOutput::start() {
    chosen_ = std::make_unique<PulseAudioOutput>();
    chosen_->onFailure(wake_);
    auto started = chosen_->start();
    if (started) {
        return started;
    }
    // PortAudio's ALSA default device reaches a sound server too, through ALSA's plugin, but with
    // the plugin's large buffers; it is for machines with none.
    chosen_ = std::make_unique<PortAudioOutput>();
    chosen_->onFailure(wake_);
    auto fallback = chosen_->start();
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
