/*
 * Turns a replay script into Touch messages and pauses, plays them into the in-process MIDI
 * system, and prints what comes back. Playing and printing have a thread each; they share one lock
 * and one condition variable, with a separate flag to end each. The player thread feeds the
 * Touch's two sources, while the printer thread polls its two destinations. Shutdown ends the
 * player first and the printer second, so late output is still printed.
 */
#include "tools/VirtualTouchPlayer.h"

#include "sim/TouchOutput.h"
#include "tools/ReplayScript.h"

#include <istream>

namespace ostrel {

namespace {

// How often the printer looks at what the Touch has received: well under the paced output's gap.
constexpr auto printPeriod = std::chrono::milliseconds(5);
// How long a script waits for the bridge to be ready before it plays regardless.
constexpr auto readyLimit = std::chrono::seconds(10);
constexpr auto readyPoll = std::chrono::milliseconds(20);

} // namespace

// The first line that does not parse ends the reading with its number, even if the command would
// have been skipped here. Blank lines and comments still count, so the number matches the script.
// "advance 1000" becomes a pause of 1000 ms.
std::expected<std::vector<TouchScriptStep>, std::string> readTouchScript(std::istream& script) {
    std::vector<TouchScriptStep> steps;
    std::string line;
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

// The Touch is added through the member midi_, since the parameter is empty once moved from. That
// relies on midi_ being declared before touch_.
VirtualTouchPlayer::VirtualTouchPlayer(std::shared_ptr<VirtualMidiSystem> midi, Print print)
    : midi_(std::move(midi)), touch_(addTouch(*midi_)), print_(std::move(print)) {
    printer_ = std::thread([this] {
        std::unique_lock guard(lock_);
        while (!closing_) {
            // No predicate is needed: an early wake-up just prints sooner. The lock is dropped
            // while printing, so a slow print callback does not hold up stop() or the player.
            wake_.wait_for(guard, printPeriod);
            guard.unlock();
            printNew();
            guard.lock();
        }
    });
}

VirtualTouchPlayer::~VirtualTouchPlayer() {
    stop();
    end(closing_);
    printer_.join();
    // With the printer joined, this thread is the sole user of the printing state, which has no
    // lock of its own.
    printNew();
}

// Call it once, before stop(): assigning to a thread that is still joinable terminates the
// program. An empty `ready` skips the waiting.
void VirtualTouchPlayer::play(std::vector<TouchScriptStep> steps, std::function<bool()> ready,
                              std::function<void()> done) {
    player_ = std::thread(
        [this, steps = std::move(steps), ready = std::move(ready), done = std::move(done)] {
            const auto giveUp = std::chrono::steady_clock::now() + readyLimit;
            while (ready && !ready() && std::chrono::steady_clock::now() < giveUp) {
                std::unique_lock guard(lock_);
                if (wake_.wait_for(guard, readyPoll, [this] { return stopping_; })) {
                    return;
                }
            }
            for (const TouchScriptStep& step : steps) {
                if (const auto* pause = std::get_if<std::chrono::milliseconds>(&step)) {
                    std::unique_lock guard(lock_);
                    // True means stopped, so the thread leaves without calling `done`; false means
                    // the pause ran its full length.
                    if (wake_.wait_for(guard, *pause, [this] { return stopping_; })) {
                        return;
                    }
                    continue;
                }
                const auto& message = std::get<TouchMessage>(step);
                {
                    // A message has no wait that would notice a stop, so the flag is read before
                    // each one. The lock is released again before the message is fed.
                    std::lock_guard guard(lock_);
                    if (stopping_) {
                        return;
                    }
                }
                midi_->feed(message.role == PortRole::Public ? touch_.publicSource
                                                             : touch_.privateSource,
                            message.bytes);
            }
            // Runs on the player thread, so `done` must not call stop(), which would have the
            // thread join itself.
            if (done) {
                done();
            }
        });
}

void VirtualTouchPlayer::stop() {
    if (end(stopping_) && player_.joinable()) {
        player_.join();
    }
}

// The flag changes under the lock, so a thread about to wait cannot miss it. Both threads wait on
// the same condition, hence notify_all.
bool VirtualTouchPlayer::end(bool& flag) {
    {
        std::lock_guard guard(lock_);
        if (flag) {
            return false;
        }
        flag = true;
    }
    wake_.notify_all();
    return true;
}

void VirtualTouchPlayer::printNew() {
    for (auto [destination, role] : {std::pair{touch_.publicDestination, PortRole::Public},
                                     std::pair{touch_.privateDestination, PortRole::Private}}) {
        const std::vector<Bytes> sent = midi_->sent(destination);
        // The counter is a reference into the map and starts at 0 for a new destination. With 3
        // messages printed and 5 sent, this pass handles indexes 3 and 4.
        for (std::size_t& done = printed_[destination]; done < sent.size(); ++done) {
            const TouchOutput output = TouchOutput::decode(role, sent[done]);
            // Refreshes resend every light as it is; a person wants to see what changes.
            const bool lights = std::holds_alternative<TouchOutput::Led>(output.value) ||
                                std::holds_alternative<TouchOutput::PadColour>(output.value);
            // apply() stands first so that it runs for each message and keeps the remembered
            // lights current; the other way round, a start-up message would skip it.
            if (shown_.apply(output) || !lights) {
                print_("touch <- " + output.describe());
            }
        }
    }
}

} // namespace ostrel
