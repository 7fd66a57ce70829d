#pragma once

#include "config/BridgeConfig.h"
#include "config/JSONValue.h"
#include "config/TouchProfile.h"

#include <expected>

namespace ostrel {

// Reads the Touch profile from its parsed top-level object. Malformed entries are skipped
// silently; only a missing "controls" object fails.
std::expected<TouchProfile, ConfigError> touchProfileFromJSON(const JSONValue& json);

} // namespace ostrel
