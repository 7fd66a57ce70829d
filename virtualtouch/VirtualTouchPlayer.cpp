/*
 * Runs a simulated Touch with two threads. The printer thread polls what the Touch received and
 * prints the changes; the player thread, started by play, walks the script's steps. They share one
 * mutex and one condition variable, with stopping_ ending the player and closing_ ending the
 * printer. The print callback is called from both threads without the lock, so it has to cope with
 * overlapping calls.
 */
#include "virtualtouch/VirtualTouchPlayer.h"

#include "session/ReplayScript.h"
#include "virtualtouch/TouchOutput.h"

#include <pthread.h>

#include <fstream>
#include <istream>

namespace ostrel {

namespace {

// How often the printer looks at what the Touch has received: well under the paced output's gap.
constexpr auto printPeriod = std::chrono::milliseconds(5);
constexpr auto readyPoll = std::chrono::milliseconds(20);

} // namespace

std::expected<std::vector<TouchScriptStep>, std::string> readTouchScript(std::istream& script) {
    std::vector<TouchScriptStep> steps;
    std::string line;
    // Counts every line read, including those that add no step, so an error names the line as an
    // editor shows it. The first bad line discards the whole script.
    for (int number = 1; std::getline(script, line); ++number) {
        auto command = parseReplayLine(line);
        if (!command) {
            return std::unexpected("line " + std::to_string(number) + ": " + command.error());
        }
        if (!*command) {
            continue;
        }
        if (const auto* touch = std::get_if<TouchMessage>(&(*command)->value)) {
            steps.emplace_back(*touch);
        } else if (const auto* advance = std::get_if<ReplayCommand::Advance>(&(*command)->value)) {
            steps.emplace_back(std::chrono::milliseconds(advance->ms));
        }
    }
    return steps;
}

std::expected<std::vector<TouchScriptStep>, std::string>
readTouchScriptFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::unexpected(path + ": cannot read it");
    }
    auto steps = readTouchScript(file);
    if (!steps) {
        return std::unexpected(path + ": " + steps.error());
    }
    return steps;
}

VirtualTouchPlayer::VirtualTouchPlayer(std::unique_ptr<SimulatedTouch> touch, Print print,
                                       TouchStory story)
    : touch_(std::move(touch)), print_(std::move(print)), story_(std::move(story)) {
    printer_ = std::thread([this] {
        // Named, so a measurement of the bridge can tell this simulation's polling from its own.
        pthread_setname_np(pthread_self(), "ostrel.printer");
        std::unique_lock guard(lock_);
        while (!closing_) {
            // Waits without a condition, as an early wake only prints sooner and the loop tests
            // closing_ again. The lock is let go around printNew, which takes it itself and would
            // otherwise deadlock.
            wake_.wait_for(guard, printPeriod);
            guard.unlock();
            printNew();
            guard.lock();
        }
    });
}

VirtualTouchPlayer::~VirtualTouchPlayer() {
    // The order matters: the player ends first, as it still uses the Touch and the print callback,
    // then the printer. Only after both are joined can this thread call printNew without racing
    // over shown_.
    stop();
    end(closing_);
    printer_.join();
    printNew();
}

void VirtualTouchPlayer::play(std::vector<TouchScriptStep> steps, std::function<bool()> ready,
                              std::function<void()> done, std::chrono::milliseconds readyLimit) {
    // Call play once per player: assigning over a std::thread that has not been joined terminates
    // the process, even when its work is finished.
    player_ = std::thread([this, steps = std::move(steps), ready = std::move(ready),
                           done = std::move(done), readyLimit] {
        const auto giveUp = std::chrono::steady_clock::now() + readyLimit;
        // An empty `ready` starts the steps at once. It is called on the player thread, without
        // the lock held.
        while (ready && !ready() && std::chrono::steady_clock::now() < giveUp) {
            std::unique_lock guard(lock_);
            // True only when stopping_ was set, so a stop cuts the wait short and nothing is
            // played.
            if (wake_.wait_for(guard, readyPoll, [this] { return stopping_; })) {
                return;
            }
        }
        int played = 0;
        for (const TouchScriptStep& step : steps) {
            if (const auto* pause = std::get_if<std::chrono::milliseconds>(&step)) {
                std::unique_lock guard(lock_);
                if (wake_.wait_for(guard, *pause, [this] { return stopping_; })) {
                    return;
                }
                continue;
            }
            const auto& message = std::get<TouchMessage>(step);
            {
                // Tested before each message as well, since a script without pauses would
                // otherwise never notice a stop.
                std::lock_guard guard(lock_);
                if (stopping_) {
                    return;
                }
            }
            print_("player: " + story_.played(message));
            touch_->play(message.role, message.bytes);
            ++played;
        }
        // Pauses are not counted. A stopped run returns earlier, so it neither prints this line
        // nor calls `done`.
        print_("player: done, " + std::to_string(played) + " Touch message" +
               (played == 1 ? "" : "s") + " played");
        if (done) {
            done();
        }
    });
}

void VirtualTouchPlayer::stop() {
    // Only the first call joins, which lets the destructor call stop again. It must not be called
    // from `done` or `ready`: they run on the player thread, which cannot join itself.
    if (end(stopping_) && player_.joinable()) {
        player_.join();
    }
}

bool VirtualTouchPlayer::end(bool& flag) {
    {
        // The flag changes under the lock so that a waiting thread cannot test it, miss the
        // notification and then sleep on.
        std::lock_guard guard(lock_);
        if (flag) {
            return false;
        }
        flag = true;
    }
    wake_.notify_all();
    return true;
}

std::optional<std::chrono::steady_clock::time_point> VirtualTouchPlayer::startedUpAt() {
    std::lock_guard guard(lock_);
    return startedUpAt_;
}

void VirtualTouchPlayer::printNew() {
    for (const TouchOutput& output : touch_->takeReceived()) {
        if (std::holds_alternative<TouchOutput::Startup>(output.value)) {
            std::lock_guard guard(lock_);
            // Keeps the time of the first start-up; later ones leave it alone.
            if (!startedUpAt_) {
                startedUpAt_ = std::chrono::steady_clock::now();
            }
        }
        // Refreshes resend every light as it is; a person wants to see what changes.
        const TouchLights before = shown_;
        shown_.apply(output);
        if (auto line = story_.shown(output, before, shown_)) {
            print_("touch <- " + *line);
        }
    }
}

} // namespace ostrel
