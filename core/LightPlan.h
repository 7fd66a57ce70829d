#pragma once

#include "config/ControlsTable.h"
#include "config/Mapping.h"
#include "config/PortRole.h"

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One LED message target on the Touch. The ordering (port first, then id) fixes the order in
// which LED messages are sent.
struct LedKey {
    PortRole port = PortRole::Public;
    int id = 0;

    auto operator<=>(const LedKey&) const = default;
};

// The light rules resolved against the configuration once, at construction: which Touch LEDs
// each rule writes (as positions in `leds`) and which emulator LEDs it reads. The picture is
// recomputed at every core input, so it must cost no name lookups and no allocation.
struct LightPlan {
    // A button showing the emulator LED of the control it sends.
    struct ActionLight {
        std::size_t led = 0;
        int sampleLed = 0;
    };
    // A mode button: the level of emulator LED `lit`, at least dim while `dim` is on. A control
    // without an LED leaves its side absent, which reads as off.
    struct ModeLight {
        std::size_t led = 0;
        std::optional<int> lit;
        std::optional<int> dim;
    };
    // A bank button for bank A..D (0..3), with its LED on every port that shows bank LEDs.
    struct BankLight {
        int bank = 0;
        std::vector<std::size_t> leds;
    };
    // One of the four Q-Link bank LEDs: lit while the fourth knob drives one of `targets`.
    struct QLinkLight {
        std::vector<std::string> targets;
        std::vector<std::size_t> leds;
    };

    std::vector<LedKey> leds;          // every LED the picture covers, each once
    std::vector<std::size_t> ledOrder; // positions in `leds`, in LedKey order

    // The rules in the order they are applied; a later rule overrides an earlier one on the
    // same LED, except that action lights keep the brightest.
    std::vector<ActionLight> actionLights;
    std::vector<ModeLight> modeLights;
    std::vector<std::size_t> fullLevelLights;
    std::vector<BankLight> bankLights;
    std::vector<QLinkLight> qlinkLights;

    static LightPlan build(const Mapping& mapping, const ControlsTable& controls,
                           const std::vector<PortRole>& bankLedPorts,
                           const std::map<std::string, MappingEntryRef, std::less<>>& actions,
                           const std::map<std::string, int, std::less<>>& ledOf);
};

} // namespace ostrel
