/*
 * Lists the mapping files of two folders and turns a mapping's name into the path to load or to
 * save, the user's file hiding a shipped one of the same name. Each call looks at the disk afresh,
 * so a file added or deleted since the last call is taken into account.
 */
#include "app/MappingFolder.h"

#include "platform/UserPaths.h"

#include <algorithm>
#include <filesystem>

namespace ostrel {

namespace {

void addNames(const std::string& folder, std::vector<std::string>& found) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (MappingFolder::isMappingName(name) && entry.is_regular_file(error)) {
            found.push_back(name);
        }
    }
}

bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

MappingFolder MappingFolder::of(const std::string& root, bool installed) {
    return {root + "/mappings", userConfigDirectory() + "/ostrel/mappings", installed};
}

std::vector<std::string> MappingFolder::names() const {
    std::vector<std::string> found;
    addNames(folder, found);
    addNames(userFolder, found);
    // Unique drops only equal neighbours, so the sort must come first; a default.json in both
    // folders then comes out once.
    std::ranges::sort(found);
    const auto repeated = std::ranges::unique(found);
    found.erase(repeated.begin(), repeated.end());
    return found;
}

bool MappingFolder::isMappingName(const std::string& name) {
    // A NUL is refused because system calls end a path there and would open another name than the
    // one checked.
    return name.size() > 5 && name.ends_with(".json") && !name.starts_with('.') &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string MappingFolder::pathFor(const std::optional<std::string>& setting) const {
    const auto found = [this](const std::string& name) -> std::optional<std::string> {
        for (const std::string& path : {userFolder + "/" + name, folder + "/" + name}) {
            if (isFile(path)) {
                return path;
            }
        }
        return std::nullopt;
    };
    if (setting && isMappingName(*setting)) {
        if (auto path = found(*setting)) {
            return *path;
        }
    }
    // The last resort is returned without a file having been found there, so the path need not
    // exist.
    return found(defaultName).value_or(folder + "/" + defaultName);
}

// The name is joined unchecked, so it must be one that isMappingName accepts. A "live.json" found
// only in `folder` gives the path in `userFolder` when `shippedReadOnly` is set, and the one in
// `folder` otherwise.
std::string MappingFolder::savePathFor(const std::string& name) const {
    const std::string users = userFolder + "/" + name;
    return isFile(users) || shippedReadOnly ? users : folder + "/" + name;
}

} // namespace ostrel
