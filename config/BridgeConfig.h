#pragma once

#include "config/ControlsTable.h"
#include "config/Mapping.h"
#include "config/TouchProfile.h"

#include <string>
#include <vector>

namespace ostrel {

// Why loading the configuration failed; the text is shown to the user as it is.
struct ConfigError {
    std::string message;

    const std::string& description() const { return message; }
    bool operator==(const ConfigError&) const = default;
};

struct BridgeConfig {
    TouchProfile profile;
    Mapping mapping;
    ControlsTable controls;
    std::vector<std::string> warnings; // cross-file problems, sorted
};

} // namespace ostrel
