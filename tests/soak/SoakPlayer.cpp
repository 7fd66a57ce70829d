/*
 * Makes up random gestures on a Touch panel as lists of timed steps, without sending anything
 * itself. next() draws a kind of gesture, and the function for that kind appends presses, plain
 * messages and releases through strike and tap. All draws come from one generator, so adding,
 * removing or reordering a draw changes what a given seed plays from there on. Each gesture
 * releases what it pressed by its last step, so a gesture played to its end leaves nothing held.
 */
#include "tests/soak/SoakPlayer.h"

#include <algorithm>

namespace ostrel::soak {

namespace {

// A message that neither starts nor ends a hold, such as pressure or a turn, so its control and
// release stay empty.
SoakStep send(std::chrono::milliseconds wait, TouchMessage message) {
    return {wait, std::move(message), SoakStep::Hold::none, {}, {}};
}

SoakStep press(std::chrono::milliseconds wait, TouchMessage message, std::string control,
               TouchMessage release) {
    return {wait, std::move(message), SoakStep::Hold::press, std::move(control),
            std::move(release)};
}

// The control name has to be the one given to press, since the name is what ties the two steps
// together.
SoakStep letGo(std::chrono::milliseconds wait, TouchMessage message, std::string control) {
    return {wait, std::move(message), SoakStep::Hold::release, std::move(control), {}};
}

} // namespace

SoakPlayer::SoakPlayer(TouchPanel panel, std::uint64_t seed)
    : panel_(std::move(panel)), random_(seed) {
    // SHIFT is kept out of buttons_ so that a random pick cannot choose it, which in a SHIFT
    // combination would press it twice. The bank buttons go into both lists, so an ordinary tap
    // can change the bank too.
    for (const TouchPanel::Button& button : panel_.buttons()) {
        if (button.name == "SHIFT") {
            shift_ = button;
            continue;
        }
        buttons_.push_back(button);
        if (button.name.starts_with("BANK ")) {
            banks_.push_back(button);
        }
    }
}

// Both ends are included, so between(0, 9) has ten outcomes and an index needs size minus one as
// its upper end.
int SoakPlayer::between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
}

std::chrono::milliseconds SoakPlayer::millis(int low, int high) {
    return std::chrono::milliseconds(between(low, high));
}

std::chrono::milliseconds SoakPlayer::pause() {
    // Mostly a player's breath between gestures, now and then a burst.
    return between(0, 9) < 2 ? millis(20, 80) : millis(100, 700);
}

SoakGesture SoakPlayer::next() {
    // The limits are cumulative percentages: a roll of 0 to 27 is a pad hit (28 in 100), 28 to 37
    // a pad roll (10 in 100), and 87 to 99 falls through to the wheel (13 in 100). Raising one
    // limit takes its share from the next kind.
    const int roll = between(0, 99);
    if (roll < 28) {
        return padHit();
    }
    if (roll < 38) {
        return padRoll();
    }
    if (roll < 50) {
        return buttonTap(false);
    }
    if (roll < 57) {
        return buttonTap(true);
    }
    if (roll < 65) {
        return shiftCombination();
    }
    if (roll < 73) {
        return bankWalk();
    }
    if (roll < 87) {
        return knobTurn();
    }
    return wheelSpin();
}

const TouchPanel::Pad& SoakPlayer::anyPad() {
    return panel_.pads()[static_cast<std::size_t>(between(0, int(panel_.pads().size()) - 1))];
}

// With release false the pad is left held and the caller must append the letGo step. The flag is
// not called letGo here because that name would hide the helper used below.
void SoakPlayer::strike(const TouchPanel::Pad& pad, SoakGesture& gesture, bool release) {
    gesture.steps.push_back(press(millis(0, 40), TouchPanel::padDown(pad.control, between(1, 127)),
                                  pad.name, TouchPanel::padUp(pad.control)));
    // Pressure while it is held, rising then falling.
    const int pressures = between(0, 4);
    // Each pressure value is drawn independently, and with a count of 0 the pad is struck without
    // any pressure message.
    for (int i = 0; i < pressures; ++i) {
        gesture.steps.push_back(
            send(millis(15, 60), TouchPanel::padPressure(pad.control, between(0, 127))));
    }
    if (release) {
        gesture.steps.push_back(
            letGo(millis(30, 350), TouchPanel::padUp(pad.control), pad.name));
    }
}

// heldMs is the wait before the release step, so it is the time the button stays down.
void SoakPlayer::tap(const TouchPanel::Button& button, int heldMs, SoakGesture& gesture) {
    gesture.steps.push_back(press(millis(0, 30), TouchPanel::buttonDown(button.control),
                                  button.name, TouchPanel::buttonUp(button.control)));
    gesture.steps.push_back(letGo(std::chrono::milliseconds(heldMs),
                                  TouchPanel::buttonUp(button.control), button.name));
}

SoakGesture SoakPlayer::padHit() {
    SoakGesture gesture{"pad hit", {}};
    strike(anyPad(), gesture);
    return gesture;
}

SoakGesture SoakPlayer::padRoll() {
    // Several pads, each struck before the last is let go.
    SoakGesture gesture{"pad roll", {}};
    const int count = between(3, 8);
    std::optional<TouchPanel::Pad> previous;
    for (int i = 0; i < count; ++i) {
        const TouchPanel::Pad& pad = anyPad();
        // A pad drawn twice running is skipped, as it is still held and would be pressed again
        // without a release. Draws of 5, 5, 9 therefore give a roll over two pads.
        if (previous && previous->name == pad.name) {
            continue;
        }
        strike(pad, gesture, false);
        // The earlier pad goes up only after the new one is struck and has had its pressure, which
        // makes the two overlap. No more than two pads are down at once, and a pad that comes back
        // later, as in 5, 9, 5, has been released by then.
        if (previous) {
            gesture.steps.push_back(
                letGo(millis(10, 60), TouchPanel::padUp(previous->control), previous->name));
        }
        previous = pad;
    }
    // The loop leaves the last pad struck down, so it is let go here.
    if (previous) {
        gesture.steps.push_back(
            letGo(millis(30, 200), TouchPanel::padUp(previous->control), previous->name));
    }
    return gesture;
}

SoakGesture SoakPlayer::buttonTap(bool longHold) {
    const auto& button = buttons_[static_cast<std::size_t>(between(0, int(buttons_.size()) - 1))];
    SoakGesture gesture{longHold ? "held " + button.name : button.name + " tap", {}};
    tap(button, longHold ? between(300, 1500) : between(40, 200), gesture);
    return gesture;
}

SoakGesture SoakPlayer::shiftCombination() {
    const auto& button = buttons_[static_cast<std::size_t>(between(0, int(buttons_.size()) - 1))];
    SoakGesture gesture{"SHIFT + " + button.name, {}};
    // On a panel without SHIFT the button is tapped alone.
    if (!shift_) {
        tap(button, between(40, 200), gesture);
        return gesture;
    }
    gesture.steps.push_back(press(millis(0, 30), TouchPanel::buttonDown(shift_->control), "SHIFT",
                                  TouchPanel::buttonUp(shift_->control)));
    tap(button, between(40, 250), gesture);
    gesture.steps.push_back(
        letGo(millis(30, 300), TouchPanel::buttonUp(shift_->control), "SHIFT"));
    return gesture;
}

SoakGesture SoakPlayer::bankWalk() {
    if (banks_.empty()) {
        return padHit();
    }
    // A bank button, with SHIFT for the banks four places on; then pads in the new bank.
    const auto& bank = banks_[static_cast<std::size_t>(between(0, int(banks_.size()) - 1))];
    // About one walk in three uses SHIFT, and none does when the panel has no such button.
    const bool shifted = shift_ && between(0, 2) == 0;
    SoakGesture gesture{"walk to " + bank.name + (shifted ? " + 4" : ""), {}};
    if (shifted) {
        gesture.steps.push_back(press(millis(0, 30), TouchPanel::buttonDown(shift_->control),
                                      "SHIFT", TouchPanel::buttonUp(shift_->control)));
    }
    tap(bank, between(40, 150), gesture);
    // SHIFT goes up before the pads are struck, so they are played without it.
    if (shifted) {
        gesture.steps.push_back(
            letGo(millis(20, 100), TouchPanel::buttonUp(shift_->control), "SHIFT"));
    }
    const int hits = between(0, 3);
    for (int i = 0; i < hits; ++i) {
        strike(anyPad(), gesture);
    }
    return gesture;
}

SoakGesture SoakPlayer::knobTurn() {
    const auto& knobs = panel_.knobs();
    if (knobs.empty()) {
        return padHit();
    }
    const auto& knob = knobs[static_cast<std::size_t>(between(0, int(knobs.size()) - 1))];
    SoakGesture gesture{knob.name + " turn", {}};
    // The sensor gets a control name of its own, apart from the knob's, for its press and release.
    // A knob without a sensor sends turns only.
    const std::string sensor = knob.name + " TOUCH";
    if (knob.touch) {
        gesture.steps.push_back(press(millis(0, 30), TouchPanel::knobTouch(*knob.touch, true),
                                      sensor, TouchPanel::knobTouch(*knob.touch, false)));
    }
    int value = between(0, 127);
    const int turns = between(4, 25);
    const int direction = between(0, 1) == 0 ? -1 : 1;
    for (int i = 0; i < turns; ++i) {
        // The value moves one way and stops at the end of the range: from 125 upwards with steps
        // of 4 and 3 it sends 127 twice.
        value = std::clamp(value + direction * between(1, 6), 0, 127);
        gesture.steps.push_back(send(millis(10, 50), TouchPanel::knobTurn(knob.turn, value)));
    }
    if (knob.touch) {
        gesture.steps.push_back(
            letGo(millis(20, 200), TouchPanel::knobTouch(*knob.touch, false), sensor));
    }
    return gesture;
}

SoakGesture SoakPlayer::wheelSpin() {
    SoakGesture gesture{"data wheel", {}};
    if (!panel_.wheel()) {
        return padHit();
    }
    const int notches = between(2, 15);
    const int direction = between(0, 1) == 0 ? -1 : 1;
    for (int i = 0; i < notches; ++i) {
        // wheelTurn may give no message for a step, and such a notch is left out.
        if (auto turn = TouchPanel::wheelTurn(*panel_.wheel(), direction * between(1, 3))) {
            gesture.steps.push_back(send(millis(15, 80), *turn));
        }
    }
    return gesture;
}

} // namespace ostrel::soak
