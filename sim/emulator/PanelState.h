#pragma once

#include "config/JSONValue.h"

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

// A pad colour: red, green and blue, each 0..127 as the bridge reads them.
using Rgb = std::array<int, 3>;

// What the emulated panel shows and what the user set on it: kept across a stop and a start.
//
// The file is one JSON object:
//   {"bank": "C", "leds": {"1": 0, "57": 2}, "pads": [[0, 0, 0], ...], "values": {"TUNE": 64}}
// "bank" is a letter A..H, "leds" maps decimal LED ids to levels 0..127, "pads" lists the sixteen
// pad colours in pad order and "values" holds knob and wheel values 0..127 by control name.
struct PanelState {
    static constexpr int padCount = 16;
    static constexpr int bankCount = 8; // banks A..H
    static constexpr int maxValue = 127;

    std::map<int, int> leds; // LED id -> level, 0 off
    std::array<Rgb, padCount> pads{};
    int bank = 0; // 0 = A
    std::map<std::string, int, std::less<>> values;

    JSONValue json() const;
    // Reads what it can: an entry of the wrong type or out of range is skipped (an absent pad or
    // a bad one stays black, an unreadable bank is A), so one damaged entry never costs the rest.
    static PanelState fromJSON(const JSONValue& json);

    bool operator==(const PanelState&) const = default;
};

struct PanelStateError {
    std::string message;

    const std::string& description() const { return message; }
};

// The saved state; absent when the file is missing, unreadable, not JSON or not an object, which
// means the panel starts fresh.
std::optional<PanelState> loadPanelState(const std::string& path);

// Writes the state so that the file is either the old one or the new one, never a torn mix: a
// temporary file in the same folder, flushed to disk, then renamed over the old one. Creates the
// folder when missing.
std::expected<void, PanelStateError> savePanelState(const PanelState& state,
                                                    const std::string& path);

} // namespace ostrel
