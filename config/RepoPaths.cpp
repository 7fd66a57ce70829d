#include "config/RepoPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Only a lone ~ or a leading ~/ is expanded; ~name/x stays as it is, and so does everything when
// HOME is unset or empty. With HOME=/srv/me, ~/data becomes /srv/me/data, the slash coming from
// substr(1).
std::string expandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            return home + path.substr(1);
        }
    }
    return path;
}

bool holdsProfile(const std::string& directory) {
    std::error_code error;
    return fs::exists(directory + "/" + RepoPaths::profileFile, error);
}

std::string currentDirectory() {
    std::error_code error;
    return fs::current_path(error).string();
}

// Why a folder a search came upon is not taken as the repository: it, or a configuration file
// in it, belongs to a user other than this one and root, or other users may write to it. A
// shared folder must not hand this user someone else's configuration and page.
std::optional<std::string> untrustedBecause(const std::string& directory) {
    for (const std::string& path :
         {directory, directory + "/" + RepoPaths::profileFile,
          directory + "/" + RepoPaths::mappingFile, directory + "/" + RepoPaths::controlsFile}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            continue; // a missing file is reported when it is read
        }
        if (status.st_uid != ::geteuid() && status.st_uid != 0) {
            return path + " belongs to user " + std::to_string(status.st_uid);
        }
        if ((status.st_mode & S_IWOTH) != 0) {
            return path + " is writable by other users";
        }
    }
    return std::nullopt;
}

// The start directory and its ancestors, up to `walkUpLevels` directories in all; a folder that
// is not to be trusted is passed over, and why is added to `skipped`.
std::optional<std::string> walkUp(const std::string& start, std::vector<std::string>& skipped) {
    std::error_code error;
    fs::path directory = fs::absolute(start, error).lexically_normal();
    if (error) {
        return std::nullopt;
    }
    if (directory.has_relative_path() && !directory.has_filename()) {
        directory = directory.parent_path(); // "a/b/" names the directory "a/b"
    }
    for (int level = 0; level < RepoPaths::walkUpLevels; ++level) {
        if (holdsProfile(directory.string())) {
            if (auto reason = untrustedBecause(directory.string())) {
                skipped.push_back(*reason);
            } else {
                return directory.string();
            }
        }
        fs::path parent = directory.parent_path();
        if (parent == directory) {
            break;
        }
        directory = parent;
    }
    return std::nullopt;
}

// The program's first command-line argument, as it was started.
std::optional<std::string> firstArgument() {
    // The kernel separates the arguments with NUL bytes, so reading up to the first NUL yields the
    // first one.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    if (!cmdline || !std::getline(cmdline, argument, '\0') || argument.empty()) {
        return std::nullopt;
    }
    return argument;
}

// Compares the folders themselves rather than their spelling, so a path through a symbolic link
// still matches. An error gives false.
bool sameFolder(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// A folder the user named as the repository is taken as named, or refused with why: it is not a
// folder, or it lacks the profile file that marks a repository (when no option names the profile
// on its own). Passing over it to a search would run on files the user did not mean.
std::expected<std::string, ConfigError> namedRoot(const std::string& named,
                                                  const std::string& source, bool needsProfile) {
    const std::string folder = expandTilde(named);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return std::unexpected(ConfigError{source + " " + named + ": no such folder"});
    }
    if (needsProfile && !holdsProfile(folder)) {
        return std::unexpected(ConfigError{source + " " + named + ": the folder holds no " +
                                           RepoPaths::profileFile +
                                           ", so it is no Ostrel repository"});
    }
    return folder;
}

std::expected<std::optional<std::string>, ConfigError>
findRoot(const std::optional<std::string>& rootArgument,
         const std::optional<std::string>& executablePath, bool needsProfile,
         std::vector<std::string>& skipped) {
    if (rootArgument) {
        return namedRoot(*rootArgument, "--root", needsProfile);
    }
    if (RepoPaths::rootNamed(std::nullopt)) {
        return namedRoot(std::getenv("OSTREL_ROOT"), "OSTREL_ROOT", needsProfile);
    }
    // An installed program takes its own data before whatever folder it was started in; one in
    // a source tree has none and searches.
    if (auto installed = RepoPaths::installedDataFolder(executablePath)) {
        return installed;
    }
    if (auto found = walkUp(currentDirectory(), skipped)) {
        return found;
    }
    if (auto program = executablePath ? executablePath : firstArgument()) {
        fs::path directory = fs::path(*program).parent_path();
        if (auto found =
                walkUp(directory.empty() ? std::string(".") : directory.string(), skipped)) {
            return found;
        }
    }
    return std::nullopt;
}

std::expected<std::string, ConfigError> pick(const std::optional<std::string>& explicitPath,
                                             const std::optional<std::string>& root,
                                             const std::string& relativeDefault, const char* option,
                                             const std::vector<std::string>& skipped) {
    if (explicitPath) {
        return expandTilde(*explicitPath);
    }
    if (root) {
        return *root + "/" + relativeDefault;
    }
    std::string passedOver;
    for (const std::string& reason : skipped) {
        passedOver += "; skipped: " + reason;
    }
    return std::unexpected(ConfigError{"cannot find the repo (no hardware/touch-profile.json "
                                       "above here" +
                                       passedOver + "); set OSTREL_ROOT or pass --" +
                                       std::string(option)});
}

} // namespace

bool RepoPaths::rootNamed(const std::optional<std::string>& root) {
    const char* variable = std::getenv("OSTREL_ROOT");
    return root || (variable != nullptr && *variable != '\0');
}

const char* const RepoPaths::installedDataFromPrograms = OSTREL_INSTALLED_DATA_FROM_PROGRAMS;

std::optional<std::string>
RepoPaths::installedDataFolder(std::optional<std::string> executablePath) {
    std::error_code error;
    const fs::path program =
        executablePath ? fs::path(*executablePath) : fs::read_symlink("/proc/self/exe", error);
    // `error` can be set here only by reading the link; a given executablePath is used without
    // resolving links.
    if (error || program.empty()) {
        return std::nullopt;
    }
    const std::string folder =
        (fs::absolute(program, error).parent_path() / installedDataFromPrograms)
            .lexically_normal()
            .string();
    if (error || !holdsProfile(folder)) {
        return std::nullopt;
    }
    return folder;
}

std::expected<RepoPaths, ConfigError>
RepoPaths::resolve(std::optional<std::string> root, std::optional<std::string> profile,
                   std::optional<std::string> mapping, std::optional<std::string> controls,
                   std::optional<std::string> executablePath) {
    RepoPaths paths;
    auto found = findRoot(root, executablePath, !profile, paths.skipped);
    if (!found) {
        return std::unexpected(found.error());
    }
    paths.root = *found;
    auto profilePath = pick(profile, paths.root, profileFile, "profile", paths.skipped);
    if (!profilePath) {
        return std::unexpected(profilePath.error());
    }
    auto mappingPath = pick(mapping, paths.root, mappingFile, "mapping", paths.skipped);
    if (!mappingPath) {
        return std::unexpected(mappingPath.error());
    }
    auto controlsPath = pick(controls, paths.root, controlsFile, "controls", paths.skipped);
    if (!controlsPath) {
        return std::unexpected(controlsPath.error());
    }
    paths.profile = *profilePath;
    paths.mapping = *mappingPath;
    paths.controls = *controlsPath;
    if (paths.root) {
        const auto installed = installedDataFolder(executablePath);
        paths.installed = installed && sameFolder(*paths.root, *installed);
    }
    return paths;
}

} // namespace ostrel
