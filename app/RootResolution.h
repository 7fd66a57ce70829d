#pragma once

#include "config/EmulatorAddress.h"

#include <expected>
#include <optional>
#include <string>

namespace ostrel {

// The repository that holds the emulator, and whether it was found there.
struct ResolvedRoot {
    std::string path;
    bool found = false;
    // Found as the data folder installed beside the programs, which the user cannot write to.
    bool installed = false;

    bool operator==(const ResolvedRoot&) const = default;
};

struct RootResolution {
    // Its existence under a folder marks that folder as a repository root.
    static inline const std::string marker = std::string("/") + emulator::folder + "/lab.py";
    static constexpr const char* homeDefault = "/Documents/Mervick/Ostrel";

    // The first candidate that holds the marker: the bundle path's parent's parent, then the
    // configured root (used as given), then the home default, then the installed data folder
    // (last, so an emulator the user put in the home default wins over the packaged stand-in);
    // when none does, the home default, not found.
    static ResolvedRoot resolve(const std::string& bundlePath,
                                const std::optional<std::string>& configuredRoot,
                                const std::string& home,
                                const std::optional<std::string>& installedData = std::nullopt);

    // The app as run on this system: the folder holding the program stands for the bundle (so a
    // program in <repository>/build/app is found in place), the configured root is
    // `OSTREL_ROOT` when set and not empty, else, for a program not installed, `buildRoot` (the
    // source tree it was built from); the home is the user's, and the installed data folder the
    // one beside the program. An `OSTREL_ROOT` that names no folder, or one without the profile
    // file and the emulator's lab.py, is an error naming it.
    static std::expected<ResolvedRoot, std::string>
    resolveForProcess(const std::string& executablePath,
                      const std::optional<std::string>& buildRoot);
};

// The path with the home folder's prefix written as "~".
std::string abbreviatedPath(const std::string& path, const std::string& home);

} // namespace ostrel
