#pragma once

#include "config/JSONValue.h"
#include "config/Mapping.h"
#include "config/MappingEntry.h"

namespace ostrel {

// One action object; members of the wrong type leave their field absent. A "shift" chain of any
// depth is read without recursion.
MappingEntryRef mappingEntryFromJSON(const JSONValue& object);

// The mapping from its parsed top-level object. Never fails: whatever is missing or malformed
// keeps its default; the cross-check against the panel table comes later.
Mapping mappingFromJSON(const JSONValue& json);

} // namespace ostrel
