#pragma once

#include "config/BridgeConfig.h"
#include "config/ControlsTable.h"
#include "config/JSONValue.h"

#include <expected>

namespace ostrel {

// Reads the emulator's panel table from its parsed top-level object. Malformed controls are
// dropped and a malformed "bank_leds" is ignored whole; only a missing "controls" object fails.
std::expected<ControlsTable, ConfigError> controlsTableFromJSON(const JSONValue& json);

} // namespace ostrel
