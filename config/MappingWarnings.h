#pragma once

#include "config/ControlsTable.h"
#include "config/MappingEntry.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// What loading warns about a mapping entry named `name`: each emulator control it relies on
// (its own and its shift chain's) that the panel table lacks, in the order it names them.
std::vector<std::string> mappingEntryWarnings(std::string_view name, const MappingEntry& entry,
                                              const ControlsTable& controls);

// What loading warns about "spares.order": each control the panel table lacks.
std::vector<std::string> spareOrderWarnings(const std::vector<std::string>& order,
                                            const ControlsTable& controls);

} // namespace ostrel
