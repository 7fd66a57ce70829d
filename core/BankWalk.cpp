/*
 * Steps the Sample to a wanted pad bank by pressing PAD BANK and reading the bank LEDs after each
 * press. `startWalk` sets up the walk and `walkStep` either ends it or sends one more press. A
 * press queues two timers that come back through `handle`: the release and the feedback timeout.
 * `walkFeedback` moves on sooner once the LEDs show another bank. The steps share `walk`, whose
 * `seq` changes with each press so that timers of an earlier press no longer match.
 */
#include "core/BridgeCore.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr int bankCount = 8;
constexpr int maxPresses = 8;       // one full round of the banks
constexpr int holdMs = 30;          // how long PAD BANK stays pressed
constexpr int feedbackWaitMs = 250; // how long a step waits for the bank LEDs to move
constexpr int restartDelayMs = 35;  // lets a pressed PAD BANK be released before a new walk

using Phase = BridgeCore::Walk::Phase;

} // namespace

// The lowest lit index wins if several LEDs are lit, and an LED without a report counts as dark.
std::optional<int> BridgeCore::currentBank() const {
    for (std::size_t i = 0; i < bankLedIds.size(); ++i) {
        auto led = sampleLeds.find(bankLedIds[i]);
        if (led != sampleLeds.end() && led->second > 0) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

void BridgeCore::startWalk(int target, Effects& out) {
    if (target < 0 || target >= bankCount) {
        return;
    }
    // The Sample must not see SHIFT held while PAD BANK is pressed.
    releaseSampleShift(out);
    // Must be read before `walk` is overwritten: it tells whether the replaced walk still has a
    // release timer outstanding.
    const bool previousPressed = walk && walk->phase == Phase::pressed;
    walk = Walk{.target = target,
                .seq = ++walkSeq,
                .presses = 0,
                .phase = Phase::idle,
                .bankAtPress = std::nullopt,
                .advance = false};
    // The old release is due within 30 ms, so starting after 35 ms keeps the new press from
    // overlapping the one still down.
    if (previousPressed) {
        out.push_back(
            Effect::after(restartDelayMs, Effect::timer(CoreTimer::walkStart(walk->seq))));
    } else {
        walkStep(out);
    }
}

void BridgeCore::walkStep(Effects& out) {
    if (!walk) {
        return;
    }
    const std::optional<int> bank = currentBank();
    // With no bank known, a single press is spent to make the LEDs report; if they are still dark
    // at the next step, the walk ends.
    if (!bank) {
        if (walk->presses > 0) {
            out.push_back(
                Effect::log("bank walk: no bank feedback after initial PAD BANK press; stopping"));
            endWalk(out);
            return;
        }
        out.push_back(
            Effect::log("bank walk: requesting initial bank feedback with one PAD BANK press"));
    } else if (*bank == walk->target) {
        endWalk(out);
        return;
    } else if (walk->presses >= maxPresses) {
        out.push_back(Effect::log("bank walk: gave up after 8 PAD BANK presses (wanted bank " +
                                  std::to_string(walk->target) + ", Sample shows " +
                                  std::to_string(*bank) + ")"));
        endWalk(out);
        return;
    }

    auto frame = controls.press(padBankControl);
    if (!frame) {
        out.push_back(Effect::log("bank walk: controls.json has no PAD BANK"));
        endWalk(out);
        return;
    }
    // The new `seq` makes the previous press's timers stale, and `bankAtPress` is what
    // `walkFeedback` compares against.
    walk = Walk{.target = walk->target,
                .seq = ++walkSeq,
                .presses = walk->presses + 1,
                .phase = Phase::pressed,
                .bankAtPress = bank,
                .advance = false};
    out.push_back(Effect::toSample(std::move(*frame)));
    out.push_back(Effect::after(holdMs, Effect::timer(CoreTimer::walkRelease(walk->seq))));
    out.push_back(Effect::after(feedbackWaitMs, Effect::timer(CoreTimer::walkTimeout(walk->seq))));
}

void BridgeCore::endWalk(Effects& out) {
    // Cleared first, because `restoreSampleShiftIfNeeded` does nothing while a walk exists.
    walk.reset();
    restoreSampleShiftIfNeeded(out);
}

Effects BridgeCore::handle(const CoreTimer& timer) {
    Effects out;
    const bool current = walk && walk->seq == timer.walkSeq;
    switch (timer.kind) {
    case CoreTimer::Kind::walkStart:
        if (current && walk->phase == Phase::idle) {
            walkStep(out);
        }
        break;
    case CoreTimer::Kind::walkRelease:
        // Every press that went out is released, whatever became of its walk.
        if (auto frame = controls.release(padBankControl)) {
            out.push_back(Effect::toSample(std::move(*frame)));
        }
        if (current && walk->phase == Phase::pressed) {
            walk->phase = Phase::waiting;
            // Feedback that came during the press was only noted; the release frame is already
            // queued here, so the next press follows it.
            if (walk->advance) {
                walkStep(out);
            }
        }
        break;
    case CoreTimer::Kind::walkTimeout:
        // No bank change arrived in time, so `walkStep` decides again from the LEDs as they are,
        // pressing once more if presses remain.
        if (current && walk->phase == Phase::waiting) {
            walkStep(out);
        }
        break;
    }
    return finish(std::move(out));
}

void BridgeCore::walkFeedback(Effects& out) {
    if (!walk || walk->phase == Phase::idle) {
        return;
    }
    const std::optional<int> bank = currentBank();
    // All LEDs dark says nothing about the bank, so the walk keeps waiting. If no bank was known
    // at the press, the first lit LED counts as a change.
    if (!bank || bank == walk->bankAtPress) {
        return;
    }
    if (walk->phase == Phase::pressed) {
        walk->advance = true; // the next step follows the release
    } else {
        walkStep(out);
    }
}

} // namespace ostrel
