#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"

#include <array>
#include <span>
#include <string>
#include <variant>

namespace ostrel {

// One message the bridge sent to the MPC Touch, read back as the device reads it.
struct TouchOutput {
    struct Led { // a control change on the first channel sets the LED with that number
        int id = 0;
        int level = 0;
        bool operator==(const Led&) const = default;
    };
    struct PadColour { // F0 47 7F <product> 65 00 04 <pad> <r> <g> <b> F7
        int pad = 0;   // 0..15, the Touch's own pad order
        std::array<int, 3> rgb{};
        bool operator==(const PadColour&) const = default;
    };
    struct Startup { // one of the SysEx messages that wake the Touch's lights and display
        Bytes bytes;
        bool operator==(const Startup&) const = default;
    };
    struct Other {
        Bytes bytes;
        bool operator==(const Other&) const = default;
    };

    PortRole role = PortRole::Public;
    std::variant<Led, PadColour, Startup, Other> value;

    static TouchOutput decode(PortRole role, std::span<const std::uint8_t> bytes);
    // One line for a person: "LED 82 on Public = 2", "pad 0 colour 127/0/0", ...
    std::string describe() const;

    bool operator==(const TouchOutput&) const = default;
};

} // namespace ostrel
