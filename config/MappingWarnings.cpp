/*
 * Turns control names that the panel table does not know into warning lines; both checks only read
 * their arguments, and the result is empty when every name is known.
 */
#include "config/MappingWarnings.h"

namespace ostrel {

std::vector<std::string> mappingEntryWarnings(std::string_view name, const MappingEntry& entry,
                                              const ControlsTable& controls) {
    std::vector<std::string> warnings;
    // The list is not deduplicated: a name used in `send` and again in the macro gives the same
    // warning twice.
    for (const std::string& control : entry.referencedControls()) {
        if (!controls.controls.contains(control)) {
            warnings.push_back("mapping " + std::string(name) + ": Sample control \"" + control +
                               "\" is not in controls.json (entry ignored)");
        }
    }
    return warnings;
}

std::vector<std::string> spareOrderWarnings(const std::vector<std::string>& order,
                                            const ControlsTable& controls) {
    std::vector<std::string> warnings;
    for (const std::string& control : order) {
        if (!controls.controls.contains(control)) {
            warnings.push_back("mapping spares.order: Sample control \"" + control +
                               "\" is not in controls.json");
        }
    }
    return warnings;
}

} // namespace ostrel
