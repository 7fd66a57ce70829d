#include "config/MappingEntry.h"

namespace ostrel {

MappingEntry::~MappingEntry() {
    MappingEntryRef next = std::move(shift);
    // While this is the last owner of the next link, detach that link's own successor before
    // letting it go, so each destructor finds an empty `shift`.
    while (next && next.use_count() == 1) {
        // Entries are created non-const (make_shared<MappingEntry>); being the sole owner, no one
        // else can observe this change.
        MappingEntryRef after = std::move(const_cast<MappingEntry&>(*next).shift);
        next = std::move(after);
    }
}

std::vector<std::string> MappingEntry::referencedControls() const {
    std::vector<std::string> names;
    for (const MappingEntry* entry = this; entry != nullptr; entry = entry->shift.get()) {
        if (entry->send) {
            names.push_back(*entry->send);
        }
        if (entry->macro) {
            names.insert(names.end(), entry->macro->begin(), entry->macro->end());
        }
    }
    return names;
}

} // namespace ostrel
