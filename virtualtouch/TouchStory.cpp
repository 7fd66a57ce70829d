/*
 * Puts Touch traffic into words in both directions. For the player's side, a message is matched
 * against the panel's controls by port, channel and number, and the kind of message decides which
 * controls are tried and which verb is used. For the device's side, the lights before and after
 * one output are compared, and a line comes back only where they differ or where the output is no
 * LED or pad colour. Both directions are const and only read the panel.
 */
#include "virtualtouch/TouchStory.h"

#include <algorithm>

namespace ostrel {

namespace {

using midiKind::controlChange;
using midiKind::noteOff;
using midiKind::noteOn;
using midiKind::polyPressure;

// The status byte's low half is the channel, counted from 0; its high half, the kind, is left to
// the caller. So 0x99 and 0x89 with the same number both match a note control on channel 9. The
// size is tested first because the indexing relies on it.
bool plays(const TouchControl& control, const TouchMessage& message) {
    return message.bytes.size() == 3 && control.port == message.role &&
           (message.bytes[0] & 0x0F) == control.channel && message.bytes[1] == control.id;
}

// A button's LED level as words: 0 off, 1 dim, 2 lit; the bank buttons' 3, their bank active.
std::string levelWords(int level) {
    switch (level) {
    case 0:
        return "off";
    case 1:
        return "dim";
    case 2:
        return "lit";
    default:
        return "lit bright";
    }
}

std::string colourWords(const std::array<int, 3>& rgb) {
    if (rgb == std::array<int, 3>{}) {
        return "off";
    }
    return "lit " + std::to_string(rgb[0]) + "/" + std::to_string(rgb[1]) + "/" +
           std::to_string(rgb[2]);
}

} // namespace

TouchStory::TouchStory(TouchPanel panel) : panel_(std::move(panel)) {}

TouchStory TouchStory::fromRepository(const ConfigLocation& location) {
    // A failed load gives a story with an empty panel, so every played message falls through to
    // its numbers.
    auto loaded = loadRepositoryConfig(location);
    return loaded ? TouchStory(TouchPanel::fromProfile(loaded->config.profile)) : TouchStory();
}

std::string TouchStory::played(const TouchMessage& message) const {
    const std::string numbers = std::string(label(message.role)) + " " + hexString(message.bytes);
    if (message.bytes.size() != 3) {
        return numbers;
    }
    const std::uint8_t kind = message.bytes[0] & 0xF0;
    const int value = message.bytes[2];
    const bool pressed = kind == noteOn && value > 0;
    // MIDI allows a note-on with velocity 0 to stand for a note-off, so 90 24 00 counts as a
    // release.
    const bool released = kind == noteOff || (kind == noteOn && value == 0);
    for (const TouchPanel::Pad& pad : panel_.pads()) {
        if (plays(pad.control, message)) {
            if (pressed) {
                return pad.name + " pressed, velocity " + std::to_string(value);
            }
            if (released) {
                return pad.name + " released";
            }
            // Pressure names its pad in the same byte as a note does, so the same match works. A
            // matching message of some other kind falls through, since a controller number may
            // equal a pad's note.
            if (kind == polyPressure) {
                return pad.name + " pressure " + std::to_string(value);
            }
        }
    }
    // Buttons and touch sensors are tried for notes alone; a control change with the same number
    // must not be told as a press.
    if (pressed || released) {
        for (const TouchPanel::Button& button : panel_.buttons()) {
            if (plays(button.control, message)) {
                return button.name + (pressed ? " pressed" : " released");
            }
        }
        for (const TouchPanel::Knob& knob : panel_.knobs()) {
            if (knob.touch && plays(*knob.touch, message)) {
                return knob.name + (pressed ? " touched" : " let go");
            }
        }
    }
    if (kind == controlChange) {
        for (const TouchPanel::Knob& knob : panel_.knobs()) {
            if (plays(knob.turn, message)) {
                return knob.name + " turned to " + std::to_string(value);
            }
        }
        if (panel_.wheel() && plays(*panel_.wheel(), message)) {
            // Relative, as the wheel sends it: 7-bit two's complement.
            const int steps = value < 64 ? value : value - 128;
            // The sign was taken from the upper half of the range: 127 gives 127 - 128 = -1 and
            // reads "turned 1 back", while 3 reads "turned 3 on".
            return panel_.wheel()->name + " turned " + std::to_string(std::abs(steps)) +
                   (steps < 0 ? " back" : " on");
        }
    }
    return numbers;
}

// The pointer leads into the panel's own list, so it lasts no longer than this story. The first
// button in panel order wins when several share an LED.
const TouchPanel::Button* TouchStory::buttonWithLed(int led) const {
    auto found = std::ranges::find_if(panel_.buttons(), [led](const TouchPanel::Button& button) {
        return button.control.led == led;
    });
    return found == panel_.buttons().end() ? nullptr : &*found;
}

std::optional<std::string> TouchStory::shown(const TouchOutput& output, const TouchLights& before,
                                             const TouchLights& after) const {
    if (const auto* led = std::get_if<TouchOutput::Led>(&output.value)) {
        // An LED lit on both ports is one light to a person.
        const TouchPanel::Button* button = buttonWithLed(led->id);
        // ledLevel looks lights up through a control, so an LED without a button gets a stand-by
        // control that carries nothing but its number.
        TouchControl unnamed;
        unnamed.led = led->id;
        const TouchControl& control = button ? button->control : unnamed;
        const int was = TouchPanel::ledLevel(before, control);
        const int is = TouchPanel::ledLevel(after, control);
        // The level is the higher of the two ports: raising one from 0 to 1 while the other holds
        // 2 compares 2 with 2 and says nothing.
        if (was == is) {
            return std::nullopt;
        }
        return (button ? button->name : "LED " + std::to_string(led->id)) + " " + levelWords(is);
    }
    if (const auto* colour = std::get_if<TouchOutput::PadColour>(&output.value)) {
        if (before.pad(colour->pad) == after.pad(colour->pad)) {
            return std::nullopt;
        }
        // Searched by the number the colour message carries, not by position, because the panel
        // leaves out pads the profile lacks.
        auto pad = std::ranges::find(panel_.pads(), colour->pad, &TouchPanel::Pad::colourIndex);
        if (pad == panel_.pads().end()) {
            return output.describe();
        }
        return pad->name + " " + colourWords(after.pad(colour->pad));
    }
    return output.describe();
}

} // namespace ostrel
