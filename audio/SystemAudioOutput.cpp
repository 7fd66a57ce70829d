#include "audio/SystemAudioOutput.h"

#include "audio/AudioOutputList.h"
#include "audio/PortAudioOutput.h"
#include "audio/PulseAudioOutput.h"

#include <algorithm>

namespace ostrel {

SystemAudioOutput::Choice SystemAudioOutput::Choice::fromSettings(const Settings& settings) {
    Choice choice;
    choice.output = settings.string("audioOutput").value_or("");
    if (settings.string("jackConnect") == "none") {
        choice.jackConnect = JackAudioOutput::Connect::none;
    }
    return choice;
}

// Empty and JACK names pass without listing any devices. For an unknown "x" with outputs "a" and
// "b", the text ends in "the outputs there are: a, b".
std::optional<AudioOutputError> SystemAudioOutput::refusal(const std::string& name) {
    if (name.empty() || name == jackOutputName) {
        return std::nullopt;
    }
    const auto outputs = audioOutputs();
    std::string known;
    for (const AudioOutputEntry& output : outputs) {
        if (output.name == name) {
            return std::nullopt;
        }
        known += (known.empty() ? "" : ", ") + output.name;
    }
    return AudioOutputError{"unknown audio output \"" + name +
                            "\"; the outputs there are: " + (known.empty() ? "none" : known)};
}

// Looks the name up afresh on each call, sinks before ALSA devices, so a name in both lists opens
// through the sound server. Null means it is in neither list at the moment.
std::unique_ptr<AudioOutput> SystemAudioOutput::named(const std::string& name) const {
    // JACK is always named: its server being away is an output lost, opened again as the server
    // returns, as a sound server's is.
    if (name == jackOutputName) {
        return std::make_unique<JackAudioOutput>(JackAudioOutput::Options{choice_.jackConnect});
    }
    const auto isNamed = [&](const AudioOutputEntry& output) {
        return output.name == name;
    };
    if (std::ranges::any_of(soundServerSinks(), isNamed)) {
        PulseAudioOutput::Options options;
        options.sink = name;
        return std::make_unique<PulseAudioOutput>(options);
    }
    if (std::ranges::any_of(alsaPlaybackDevices(), isNamed)) {
        PortAudioOutput::Options options;
        options.device = name;
        return std::make_unique<PortAudioOutput>(options);
    }
    return nullptr;
}

SystemAudioOutput::SystemAudioOutput() : SystemAudioOutput(Choice{}) {}

// An inner output exists from construction on, so the forwarding methods have a target even before
// start().
SystemAudioOutput::SystemAudioOutput(Choice choice)
    : choice_(std::move(choice)), chosen_(std::make_unique<PulseAudioOutput>()) {}

SystemAudioOutput::~SystemAudioOutput() {
    stopWatching();
}

// Only leaves the choice for start() to pick up; a second call before then replaces the first. The
// lock is released before the wake, since failure() takes the same one.
void SystemAudioOutput::choose(Choice choice) {
    {
        std::lock_guard lock(choosing_);
        chosenNext_ = std::move(choice);
    }
    switching_ = true;
    if (wake_) {
        wake_();
    }
}

std::expected<void, AudioOutputError> SystemAudioOutput::start() {
    // The watcher reads choice_ through named(), so it has to be joined before choice_ is replaced
    // below.
    stopWatching();
    chosenIsBack_ = false;
    {
        std::lock_guard lock(choosing_);
        if (chosenNext_) {
            choice_ = std::move(*chosenNext_);
            chosenNext_.reset();
            // A new choice has not played yet, so if it is missing that is an error and not a
            // reason to stand in.
            playedChosen_ = false;
            standingIn_ = false;
        }
    }
    switching_ = false;
    if (choice_.output.empty()) {
        return startDefault();
    }
    auto player = named(choice_.output);
    if (player) {
        standingIn_ = false;
        auto started = startChosen(std::move(player));
        playedChosen_ = playedChosen_ || started.has_value();
        return started;
    }
    if (!playedChosen_) {
        return std::unexpected(refusal(choice_.output)
                                   .value_or(AudioOutputError{"the audio output \"" +
                                                              choice_.output + "\" is not there"}));
    }
    auto started = startDefault();
    standingIn_ = started.has_value();
    if (standingIn_) {
        watchForReturn();
    }
    return started;
}

std::expected<void, AudioOutputError>
SystemAudioOutput::startChosen(std::unique_ptr<AudioOutput> output) {
    chosen_ = std::move(output);
    // The inner output gets the callbacks stored here before it starts. One set later reaches it
    // only at the next start().
    chosen_->onFailure(wake_);
    chosen_->onUnderrun(underrunWake_);
    chosen_->onPeriodChange(periodWake_);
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

void SystemAudioOutput::watchForReturn() {
    chosenIsBack_ = false;
    stopWatching_ = false;
    // The name is copied into the thread. wake_ is called on this thread with watching_ held, so
    // it must not call start() or stopEngine(), which would wait for this very thread.
    watcher_ = std::thread([this, name = choice_.output] {
        std::unique_lock lock(watching_);
        // A false result means returnCheck passed without a stop, so it is time to look again;
        // true ends the thread.
        while (!watchEnds_.wait_for(lock, returnCheck, [this] { return stopWatching_; })) {
            // Listing devices happens unlocked so that stopWatching() can set its flag meanwhile;
            // hence the flag is checked again afterwards.
            lock.unlock();
            const bool back = named(name) != nullptr;
            lock.lock();
            if (back && !stopWatching_) {
                chosenIsBack_ = true;
                if (wake_) {
                    wake_();
                }
                return;
            }
        }
    });
}

void SystemAudioOutput::stopWatching() {
    // Makes repeated calls harmless. A watcher that has already reported and returned is still
    // joinable and is joined here.
    if (!watcher_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(watching_);
        // Set under the lock so the change cannot fall between the watcher's check of the flag and
        // its going to sleep, which would lose the notification.
        stopWatching_ = true;
    }
    watchEnds_.notify_all();
    watcher_.join();
}

void SystemAudioOutput::stopEngine() {
    stopWatching();
    chosen_->stopEngine();
}

std::string SystemAudioOutput::name() const {
    if (standingIn_) {
        return chosen_->name() + ", in place of \"" + choice_.output + "\", which is gone";
    }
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

// A pending switch comes first, then the return of the chosen device, then the inner output's own
// failure. The first two are reported while the inner output may still be playing well.
std::optional<std::string> SystemAudioOutput::failure() const {
    if (switching_) {
        std::lock_guard lock(choosing_);
        const std::string next = chosenNext_ ? chosenNext_->output : choice_.output;
        return "switching to " +
               (next.empty() ? std::string("the default output") : "\"" + next + "\"") +
               " as chosen";
    }
    if (chosenIsBack_) {
        return "going back to \"" + choice_.output + "\", which is there again";
    }
    return chosen_->failure();
}

void SystemAudioOutput::onFailure(std::function<void()> wake) {
    wake_ = std::move(wake);
}

void SystemAudioOutput::onUnderrun(std::function<void()> wake) {
    underrunWake_ = std::move(wake);
}

void SystemAudioOutput::onPeriodChange(std::function<void()> wake) {
    periodWake_ = std::move(wake);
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

std::int64_t SystemAudioOutput::framesWaiting() const {
    return chosen_->framesWaiting();
}

void SystemAudioOutput::setIdle(bool idle) {
    chosen_->setIdle(idle);
}

} // namespace ostrel
