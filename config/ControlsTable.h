#pragma once

#include "config/Bytes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One control of the emulator's panel with its frame templates.
struct SampleControl {
    std::string name;
    int id = 0;
    std::optional<std::string> press;
    std::optional<std::string> release;
    std::optional<std::string> set;
    std::optional<std::string> turn;
    std::optional<int> led; // the number the emulator reports this control's LED under

    bool operator==(const SampleControl&) const = default;
};

// The emulator's panel.
struct ControlsTable {
    std::map<std::string, SampleControl, std::less<>> controls;
    std::map<int, std::string> bankLeds; // emulator LED number -> bank label

    // Encodes a frame template: space-separated hex bytes, "{id}" and "{value}" (both masked
    // to 7 bits). Absent when any piece does not read or nothing is left.
    static std::optional<Bytes> frame(std::string_view templ, int id, int value);

    std::optional<Bytes> press(std::string_view name) const;
    std::optional<Bytes> release(std::string_view name) const;
    std::optional<Bytes> set(std::string_view name, int value) const;
    std::optional<Bytes> turn(std::string_view name, int value) const;

    // The LEDs of banks A..H: the eight `bankLeds` in ascending order when there are exactly
    // eight, else 57..64.
    std::vector<int> bankLedIds() const;

    bool operator==(const ControlsTable&) const = default;
};

} // namespace ostrel
