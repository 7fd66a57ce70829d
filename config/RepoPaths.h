#pragma once

#include "config/BridgeConfig.h"
#include "config/EmulatorAddress.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Where the repository and its three configuration files are.
struct RepoPaths {
    static constexpr const char* profileFile = "hardware/touch-profile.json"; // marks the root
    static constexpr const char* mappingFile = "mappings/default.json";
    static inline const std::string controlsFile =
        std::string(emulator::folder) + "/panel/controls.json";
    // How many directories a walk-up examines: the start and 11 ancestors.
    static constexpr int walkUpLevels = 12;

    std::optional<std::string> root; // absent when no repository was found
    std::string profile;
    std::string mapping;
    std::string controls;
    // Whether the root is the data folder installed beside the programs (read-only for the user,
    // so what a program writes goes to the user's own folders instead).
    bool installed = false;
    // Folders the search came upon and passed over, each as why ("… belongs to user 1001").
    std::vector<std::string> skipped = {};

    // The root comes from `root`, else $OSTREL_ROOT when set and not empty (either taken as
    // named, and an error naming it when it is no folder, or lacks the profile file while no
    // explicit profile replaces it), else the installed data folder beside the program, else a walk
    // up from the current directory, else one from the program's own directory
    // (`executablePath`, or the program's first argument). A walk takes a folder only when it
    // and its configuration files belong to this user or root and no other user may write to
    // them. Explicit file paths win over the root's defaults; a file with neither fails.
    static std::expected<RepoPaths, ConfigError>
    resolve(std::optional<std::string> root = std::nullopt,
            std::optional<std::string> profile = std::nullopt,
            std::optional<std::string> mapping = std::nullopt,
            std::optional<std::string> controls = std::nullopt,
            std::optional<std::string> executablePath = std::nullopt);

    // Whether the user named the root: `root` given, or $OSTREL_ROOT set and not empty.
    static bool rootNamed(const std::optional<std::string>& root);

    // The path from the programs' folder to the data folder, as this build installs them
    // ("../share/ostrel").
    static const char* const installedDataFromPrograms;

    // The data folder an installed program finds beside it (<prefix>/share/ostrel for one in
    // <prefix>/bin), when it holds the profile file. `executablePath` defaults to the running
    // program itself, links resolved, so a program started through $PATH finds it too.
    static std::optional<std::string>
    installedDataFolder(std::optional<std::string> executablePath = std::nullopt);

    bool operator==(const RepoPaths&) const = default;
};

} // namespace ostrel
