#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct MappingEntry;
// Entries are shared between the mapping's tables, their parent entry and the core, and never
// change once built.
using MappingEntryRef = std::shared_ptr<const MappingEntry>;

// One action bound to a Touch control; the core decides which of the fields applies.
struct MappingEntry {
    std::optional<std::string> send;               // one emulator control
    std::optional<std::vector<std::string>> macro; // emulator controls pressed in sequence
    std::optional<std::string> bridge;             // an action of the bridge itself
    std::optional<int> bank;                       // the pad bank (0 = A) of a "bank" action
    MappingEntryRef shift;                         // the action while SHIFT is held

    MappingEntry() = default;
    MappingEntry(const MappingEntry&) = default;
    MappingEntry& operator=(const MappingEntry&) = default;
    // Releases the shift chain link by link: a chain of any depth never recurses.
    ~MappingEntry();

    // The emulator controls this entry relies on: send, the macro in order, then the shift
    // chain's, recursively.
    std::vector<std::string> referencedControls() const;
};

} // namespace ostrel
