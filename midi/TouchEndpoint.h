#pragma once

#include "config/PortRole.h"

#include <string>

namespace ostrel {

// One MPC Touch endpoint as diagnostics show it.
struct TouchEndpoint {
    PortRole role = PortRole::Public;
    bool isSource = false;
    bool isDestination = false;
    std::string device;
    std::string entity;
    std::string endpoint;

    bool operator==(const TouchEndpoint&) const = default;
};

} // namespace ostrel
