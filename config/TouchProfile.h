#pragma once

#include "config/PortRole.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

enum class ControlKind { pad, cc, note };

// One named physical control of the MPC Touch.
struct TouchControl {
    std::string name; // pads are "PAD 1" to "PAD 16"
    ControlKind kind = ControlKind::note;
    int channel = 0; // 0-based, 0..15
    int id = 0;      // note or controller number, 0..127
    PortRole port = PortRole::Public;
    std::optional<int> led;

    bool operator==(const TouchControl&) const = default;
};

// A Touch button without a fixed role; the mapping gives it one at start-up.
struct SpareButton {
    int id = 0;
    int channel = 0; // 0-based, at least 0
    PortRole port = PortRole::Public;
    std::optional<int> led;
    std::optional<std::string> name; // a mapped button this spare stands for

    bool operator==(const SpareButton&) const = default;
};

struct PadColourConfig {
    static constexpr int padCount = 16;

    bool enabled = false;
    int product = 0x37;
    // Position i: the pad number used in the SysEx message for the emulator's pad i.
    std::vector<int> indexMap = identityIndexMap();

    static std::vector<int> identityIndexMap() {
        std::vector<int> map(padCount);
        for (int i = 0; i < padCount; ++i) {
            map[i] = i;
        }
        return map;
    }

    bool operator==(const PadColourConfig&) const = default;
};

struct TouchProfile {
    std::vector<TouchControl> controls;                   // ascending by name
    std::vector<SpareButton> spares;                      // file order
    std::vector<PortRole> bankLedPorts{PortRole::Public}; // never empty
    PadColourConfig padColour;

    bool operator==(const TouchProfile&) const = default;
};

} // namespace ostrel
