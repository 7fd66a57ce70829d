#pragma once

#include "core/Messages.h"
#include "virtualtouch/TouchPanel.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace ostrel::soak {

// One message of a gesture, sent `wait` after the one before it. A press holds `control` down
// until the step that releases it; `release` is what lets it go, should the player have to let
// go early.
struct SoakStep {
    enum class Hold { none, press, release };

    std::chrono::milliseconds wait{0};
    TouchMessage message;
    Hold hold = Hold::none;
    std::string control;
    TouchMessage release;
};

struct SoakGesture {
    std::string name; // "pad hit", "SHIFT combination", ...
    std::vector<SoakStep> steps;
};

// Plays the Touch as a person does, at human rates with bursts: pads struck with pressure,
// rolls over several pads, buttons tapped and held, SHIFT combinations, bank walks, Q-Link turns
// with the knob touched, data wheel spins. The same seed plays the same gestures.
class SoakPlayer {
public:
    SoakPlayer(TouchPanel panel, std::uint64_t seed);

    SoakGesture next();
    // The pause before the next gesture.
    std::chrono::milliseconds pause();

private:
    int between(int low, int high);
    std::chrono::milliseconds millis(int low, int high);
    const TouchPanel::Pad& anyPad();
    void strike(const TouchPanel::Pad& pad, SoakGesture& gesture, bool letGo = true);
    void tap(const TouchPanel::Button& button, int heldMs, SoakGesture& gesture);

    SoakGesture padHit();
    SoakGesture padRoll();
    SoakGesture buttonTap(bool longHold);
    SoakGesture shiftCombination();
    SoakGesture bankWalk();
    SoakGesture knobTurn();
    SoakGesture wheelSpin();

    TouchPanel panel_;
    std::mt19937_64 random_;
    std::vector<TouchPanel::Button> buttons_; // every button but SHIFT
    std::vector<TouchPanel::Button> banks_;   // BANK A .. BANK D
    std::optional<TouchPanel::Button> shift_;
};

} // namespace ostrel::soak
