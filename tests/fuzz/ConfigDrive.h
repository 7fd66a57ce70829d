#pragma once

#include "config/BridgeConfig.h"
#include "config/JSONValue.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

namespace ostrel::fuzz {

// The repository's three configuration objects, read once.
struct ShippedObjects {
    JSONValue profile;
    JSONValue mapping;
    JSONValue controls;
};
const ShippedObjects& shippedObjects();

// A configuration file's bytes read as the program reads them: absent unless a JSON object.
std::optional<JSONValue> objectOf(std::string_view text);

// Builds the configuration from the three objects as the program does and, when it loads, runs a
// core with lights on it: start, a Touch connecting, the emulator's snapshot with every panel LED
// lit, each profile control pressed and released, a light refresh and stop; none of it may crash,
// and what it sends (all of it, or the Touch's only) is well-formed MIDI.
void driveConfig(const JSONValue& profile, const JSONValue& mapping, const JSONValue& controls,
                 Checked checked = Checked::all);

} // namespace ostrel::fuzz
