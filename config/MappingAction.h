#pragma once

#include "config/JSONValue.h"
#include "config/MappingEntry.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A mapping entry's tables: the buttons (spares that stand for a button among them), the Q-Link
// knobs and the other turned controls.
enum class MappingSection { buttons, knobs, wheel };

// The name of a section's object in the mapping file: "buttons", "knobs", "wheel".
const char* sectionKey(MappingSection section);

// The bridge's own actions, by the names a button entry's "bridge" gives them.
namespace bridgeAction {
inline constexpr const char* bank = "bank";
inline constexpr const char* fullLevel = "fullLevel";
inline constexpr const char* qlinkBank = "qlinkBank";
} // namespace bridgeAction

// An action of the bridge itself that a button entry may name as "bridge".
struct BridgeActionName {
    const char* name;
    const char* label; // in the window's lists and descriptions
    bool takesBank;    // a "bank" action names its pad bank (0 = A .. 7 = H)
};
inline constexpr std::array<BridgeActionName, 3> bridgeActions{{
    {bridgeAction::bank, "pad bank", true},
    {bridgeAction::fullLevel, "full level", false},
    {bridgeAction::qlinkBank, "Q-Link bank", false},
}};
inline constexpr int padBankCount = 8;

// What one layer of an entry does (the entry itself, or its "shift" entry): nothing, one emulator
// control, a macro of controls pressed in turn, or a bridge action. The core takes the first of
// send, macro and bridge that an entry holds, and so does of().
struct MappingAction {
    enum class Kind { none, send, macro, bridge };

    Kind kind = Kind::none;
    std::string control;            // send
    std::vector<std::string> steps; // macro
    std::string bridge;             // bridge
    std::optional<int> bank;        // a "bank" bridge action's pad bank

    static MappingAction none() { return {}; }
    static MappingAction send(std::string control);
    static MappingAction macro(std::vector<std::string> steps);
    static MappingAction bridgeAction(std::string name, std::optional<int> bank = std::nullopt);

    static MappingAction of(const MappingEntry& entry);

    // In the mapping's own terms: "PLAY", "macro: STOP, PLAY START", "bridge: pad bank E",
    // "bridge: full level"; empty for none.
    std::string description() const;

    bool operator==(const MappingAction&) const = default;
};

// The members of an entry that make its action; the others ("shift", comments) stay when the
// action changes.
inline constexpr std::array<std::string_view, 4> actionKeys{"send", "macro", "bridge", "bank"};

// `entry` (an object, or null for a new one) with its action replaced by `action`: the new
// members take the place of the first old action member, or come first; all others keep their
// order.
JSONValue withAction(const JSONValue& entry, const MappingAction& action);

// The kinds of action the core carries out for this entry: a turned control sends its value to
// one control (a Q-Link's "shift" entry is its second Q-Link bank, the wheel has none), SHIFT
// holds the emulator's SHIFT and has no layer of its own; a button may do any. `shiftLayer`: the
// entry's "shift" entry.
std::vector<MappingAction::Kind> usableKinds(MappingSection section, std::string_view name,
                                             bool shiftLayer);

} // namespace ostrel
