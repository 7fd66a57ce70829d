#pragma once

#include "config/EmulatorAddress.h"

#include <optional>
#include <string>

namespace ostrel {

// How a bridge runs: where the emulator and the configuration files are, and what it logs.
struct BridgeOptions {
    std::string serverURL = emulator::bridgeURL();
    // Passed to the repository path resolution; absent means the repository's own files.
    std::optional<std::string> profilePath;
    std::optional<std::string> mappingPath;
    std::optional<std::string> controlsPath;
    std::optional<std::string> rootPath;
    // One line per Touch packet and per message to the emulator, and latency statistics.
    bool verbose = false;
    // Drive the Touch's LEDs and pads; without it the output port is not even opened.
    bool lights = true;
    // Load the configuration files again whenever they change on disk, while running.
    bool watch = false;
    // Write what the bridge receives to this file as a replay script (SessionCapture.h).
    std::optional<std::string> capturePath;
};

} // namespace ostrel
