#pragma once

#include "config/TouchProfile.h"
#include "core/Messages.h"
#include "virtualtouch/TouchLights.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The MPC Touch's controls as a player meets them, read from the Touch profile so a virtual Touch
// plays exactly what the hardware would for the same profile: the sixteen pads, the buttons that
// have notes (spares included), the four Q-Link knobs with their touch sensors and the data wheel.
// Each gesture becomes the message the device sends for it, and the lights the bridge sent are read
// back per control.
class TouchPanel {
public:
    struct Pad {
        std::string name; // "PAD 1" .. "PAD 16"
        TouchControl control;
        int colourIndex = 0; // the pad number its colour SysEx carries
    };
    struct Button {
        std::string name; // the profile's name; a spare's mapped name, or "SPARE " + its note
        TouchControl control;
    };
    struct Knob {
        std::string name; // "Q1" .. "Q4"
        TouchControl turn;
        std::optional<TouchControl> touch; // the "<name> TOUCH" sensor, when the profile has it
    };

    // Pads in PAD 1..PAD 16 order and knobs in Q1..Q4 order, each only when the profile lists it;
    // buttons in the profile's name order, then the spares in file order.
    static TouchPanel fromProfile(const TouchProfile& profile);

    const std::vector<Pad>& pads() const { return pads_; }
    const std::vector<Button>& buttons() const { return buttons_; }
    const std::vector<Knob>& knobs() const { return knobs_; }
    const std::optional<TouchControl>& wheel() const { return wheel_; }

    // Velocity and pressure are clamped to 1..127 and 0..127: a pad struck at all sounds.
    static TouchMessage padDown(const TouchControl& pad, int velocity);
    static TouchMessage padPressure(const TouchControl& pad, int pressure);
    static TouchMessage padUp(const TouchControl& pad);
    // Full-velocity note-on, then note-off with velocity 0.
    static TouchMessage buttonDown(const TouchControl& button);
    static TouchMessage buttonUp(const TouchControl& button);
    // The knob's absolute position, clamped to 0..127.
    static TouchMessage knobTurn(const TouchControl& knob, int value);
    static TouchMessage knobTouch(const TouchControl& sensor, bool touched);
    // A relative turn: steps clockwise (positive) or back, as the 7-bit two's complement the wheel
    // sends, at most 63 either way; none for zero steps.
    static std::optional<TouchMessage> wheelTurn(const TouchControl& wheel, int steps);

    // The colour the Touch shows on a pad, and a button's LED level (the highest the bridge set
    // on either port under the button's LED number; 0 for a button without one).
    static std::array<int, 3> colour(const TouchLights& lights, const Pad& pad);
    static int ledLevel(const TouchLights& lights, const TouchControl& button);

private:
    std::vector<Pad> pads_;
    std::vector<Button> buttons_;
    std::vector<Knob> knobs_;
    std::optional<TouchControl> wheel_;
};

} // namespace ostrel
