/*
 * Builds the playable surface of a Touch from its profile and translates gestures on it into
 * three-byte MIDI messages. fromProfile() copies the controls it finds by name into pads, knobs,
 * wheel and buttons. The gesture functions take such a control and hold no state, so pairing each
 * press with its release is up to the caller. The last two functions read back from TouchLights
 * what a pad or button shows.
 */
#include "virtualtouch/TouchPanel.h"

#include <algorithm>

namespace ostrel {

namespace {

using midiKind::controlChange;
using midiKind::noteOff;
using midiKind::noteOn;
using midiKind::polyPressure;
constexpr int fullVelocity = 127;
constexpr int maxWheelSteps = 63;

// The channel fills the low four bits of the status: 0x90 with channel 9 gives 0x99. The value is
// not masked, so callers must pass 0 to 127.
TouchMessage message(const TouchControl& control, std::uint8_t status, int value) {
    return {control.port,
            {static_cast<std::uint8_t>(status | (control.channel & 0x0F)),
             static_cast<std::uint8_t>(control.id & 0x7F), static_cast<std::uint8_t>(value)}};
}

// The pointer refers into the profile's own list, or is null when no control has that name;
// callers copy the control rather than keep the pointer.
const TouchControl* find(const TouchProfile& profile, const std::string& name) {
    auto found = std::ranges::find(profile.controls, name, &TouchControl::name);
    return found == profile.controls.end() ? nullptr : &*found;
}

} // namespace

TouchPanel TouchPanel::fromProfile(const TouchProfile& profile) {
    TouchPanel panel;
    for (int number = 1; number <= PadColourConfig::padCount; ++number) {
        const std::string name = "PAD " + std::to_string(number);
        if (const TouchControl* pad = find(profile, name)) {
            const int index = number - 1;
            const auto& map = profile.padColour.indexMap;
            // Names count from 1, indexes from 0: PAD 5 takes map[4], or simply 4 when the map has
            // fewer than five entries. Pads absent from the profile are skipped, so a position in
            // pads_ need not match the pad's number.
            panel.pads_.push_back(
                {name, *pad, index < static_cast<int>(map.size()) ? map[index] : index});
        }
    }
    for (int number = 1; number <= 4; ++number) {
        const std::string name = "Q" + std::to_string(number);
        if (const TouchControl* turn = find(profile, name)) {
            const TouchControl* touch = find(profile, name + " TOUCH");
            panel.knobs_.push_back({name, *turn, touch ? std::optional(*touch) : std::nullopt});
        }
    }
    if (const TouchControl* wheel = find(profile, "DATA WHEEL")) {
        panel.wheel_ = *wheel;
    }
    for (const TouchControl& control : profile.controls) {
        // Knob sensors are notes as well, so they are left out of the buttons here. This needs
        // knobs_ to be filled first.
        const bool sensor = std::ranges::any_of(panel.knobs_, [&](const Knob& knob) {
            return knob.touch && knob.touch->name == control.name;
        });
        if (control.kind == ControlKind::note && !sensor) {
            panel.buttons_.push_back({control.name, control});
        }
    }
    for (const SpareButton& spare : profile.spares) {
        TouchControl control{spare.name.value_or("SPARE " + std::to_string(spare.id)),
                             ControlKind::note,
                             spare.channel,
                             spare.id,
                             spare.port,
                             spare.led};
        panel.buttons_.push_back({control.name, control});
    }
    return panel;
}

TouchMessage TouchPanel::padDown(const TouchControl& pad, int velocity) {
    // The lowest velocity is 1, because MIDI reads a note-on with velocity 0 as a note-off.
    return message(pad, noteOn, std::clamp(velocity, 1, 127));
}

TouchMessage TouchPanel::padPressure(const TouchControl& pad, int pressure) {
    return message(pad, polyPressure, std::clamp(pressure, 0, 127));
}

TouchMessage TouchPanel::padUp(const TouchControl& pad) {
    return message(pad, noteOff, 0);
}

TouchMessage TouchPanel::buttonDown(const TouchControl& button) {
    return message(button, noteOn, fullVelocity);
}

TouchMessage TouchPanel::buttonUp(const TouchControl& button) {
    return message(button, noteOff, 0);
}

TouchMessage TouchPanel::knobTurn(const TouchControl& knob, int value) {
    return message(knob, controlChange, std::clamp(value, 0, 127));
}

TouchMessage TouchPanel::knobTouch(const TouchControl& sensor, bool touched) {
    return touched ? message(sensor, noteOn, fullVelocity) : message(sensor, noteOff, 0);
}

std::optional<TouchMessage> TouchPanel::wheelTurn(const TouchControl& wheel, int steps) {
    if (steps == 0) {
        return std::nullopt;
    }
    // Masking to seven bits keeps the two's complement form: +1 sends 1, -1 sends 127 and -63
    // sends 65. A turn of 100 steps is cut to 63, and the rest is not sent later.
    const int step = std::clamp(steps, -maxWheelSteps, maxWheelSteps);
    return message(wheel, controlChange, step & 0x7F);
}

std::array<int, 3> TouchPanel::colour(const TouchLights& lights, const Pad& pad) {
    return lights.pad(pad.colourIndex);
}

int TouchPanel::ledLevel(const TouchLights& lights, const TouchControl& button) {
    if (!button.led) {
        return 0;
    }
    int level = 0;
    // The LED number is looked up on each port and the brightest level wins: 0 on Public and 2 on
    // Private gives 2.
    for (PortRole role : allPortRoles) {
        level = std::max(level, lights.led(role, *button.led));
    }
    return level;
}

} // namespace ostrel
