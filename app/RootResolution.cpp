#include "app/RootResolution.h"

#include "config/RepoPaths.h"
#include "platform/UserPaths.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The path without its last component, as a path-name operation: "/a/b/" gives "/a", "/a" and
// "/" give "/", a bare name gives "".
std::string withoutLastComponent(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool holdsMarker(const std::string& candidate) {
    std::error_code error;
    // This overload reports failure through error instead of throwing, so a path that cannot be
    // examined counts as having no marker.
    return fs::exists(candidate + RootResolution::marker, error);
}

} // namespace

ResolvedRoot RootResolution::resolve(const std::string& bundlePath,
                                     const std::optional<std::string>& configuredRoot,
                                     const std::string& home,
                                     const std::optional<std::string>& installedData) {
    // Two levels above the bundle path: "/src/build/app" gives "/src".
    std::vector<std::string> candidates{withoutLastComponent(withoutLastComponent(bundlePath))};
    if (configuredRoot) {
        candidates.push_back(*configuredRoot);
    }
    const std::string fallback = home + homeDefault;
    candidates.push_back(fallback);
    for (const std::string& candidate : candidates) {
        if (holdsMarker(candidate)) {
            return {candidate, true};
        }
    }
    // Tried last, so a marked folder among the candidates wins over installed data.
    if (installedData && holdsMarker(*installedData)) {
        return {*installedData, true, true};
    }
    return {fallback, false};
}

std::expected<ResolvedRoot, std::string>
RootResolution::resolveForProcess(const std::string& executablePath,
                                  const std::optional<std::string>& buildRoot) {
    const auto installedData = RepoPaths::installedDataFolder(executablePath);
    // An installed program keeps away from the tree it happened to be built from.
    std::optional<std::string> configured = installedData ? std::nullopt : buildRoot;
    if (const char* variable = std::getenv("OSTREL_ROOT"); variable && *variable != '\0') {
        // The folder the user named is the one meant: one that cannot be a repository is an
        // error, not a reason to go on to another.
        std::error_code error;
        if (!fs::is_directory(variable, error)) {
            return std::unexpected(std::string("OSTREL_ROOT ") + variable + ": no such folder");
        }
        std::string missing;
        for (const std::string& file : {std::string(RepoPaths::profileFile), marker.substr(1)}) {
            if (!fs::exists(variable + ("/" + file), error)) {
                missing += (missing.empty() ? "" : ", ") + file;
            }
        }
        if (!missing.empty()) {
            return std::unexpected(std::string("OSTREL_ROOT ") + variable +
                                   ": the folder holds no " + missing +
                                   ", so it is no Ostrel repository");
        }
        configured = variable;
    }
    return resolve(fs::path(executablePath).parent_path().string(), configured, homeDirectory(),
                   installedData);
}

std::string abbreviatedPath(const std::string& path, const std::string& home) {
    // The slash test keeps "/home/u2" whole when home is "/home/u". An empty home is ruled out
    // because every path starts with it.
    if (!home.empty() && home != "/" && path.starts_with(home) &&
        (path.size() == home.size() || path[home.size()] == '/')) {
        return "~" + path.substr(home.size());
    }
    return path;
}

} // namespace ostrel
