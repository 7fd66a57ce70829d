#pragma once

#include "config/BridgeConfig.h"

#include <expected>
#include <optional>
#include <string>

namespace ostrel {

// Where the repository and its three configuration files are.
struct RepoPaths {
    static constexpr const char* profileFile = "hardware/touch-profile.json"; // marks the root
    static constexpr const char* mappingFile = "mappings/default.json";
    static constexpr const char* controlsFile = "vendor/revovoz-evi-vavado/panel/controls.json";
    // How many directories a walk-up examines: the start and 11 ancestors.
    static constexpr int walkUpLevels = 12;

    std::optional<std::string> root; // absent when no repository was found
    std::string profile;
    std::string mapping;
    std::string controls;
    std::string capturesDir;

    // The root comes from `root`, else $OSTREL_ROOT (each used only when it holds the profile
    // file), else a walk up from the current directory, else one from the program's own
    // directory (`executablePath`, or the program's first argument). Explicit file paths win over
    // the root's defaults; a file with neither fails.
    static std::expected<RepoPaths, ConfigError>
    resolve(std::optional<std::string> root = std::nullopt,
            std::optional<std::string> profile = std::nullopt,
            std::optional<std::string> mapping = std::nullopt,
            std::optional<std::string> controls = std::nullopt,
            std::optional<std::string> executablePath = std::nullopt);

    bool operator==(const RepoPaths&) const = default;
};

} // namespace ostrel
