#pragma once

#include "config/RepoPaths.h"
#include "session/ReplayScript.h"

#include <expected>
#include <string>
#include <vector>

namespace ostrel {

// The SHA-256 of the three configuration files, profile, mapping and controls in that order;
// an unreadable file gives the reason.
std::expected<std::vector<ConfigDigest>, std::string> configDigests(const RepoPaths& paths);

// The path of the file a digest names ("profile", "mapping" or "controls").
const std::string& configFilePath(const RepoPaths& paths, const std::string& file);

} // namespace ostrel
