#include "app/MappingFolder.h"

#include <algorithm>
#include <filesystem>

namespace ostrel {

std::vector<std::string> MappingFolder::names() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (isMappingName(name) && entry.is_regular_file(error)) {
            found.push_back(name);
        }
    }
    std::ranges::sort(found);
    return found;
}

bool MappingFolder::isMappingName(const std::string& name) {
    return name.size() > 5 && name.ends_with(".json") && !name.starts_with('.') &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string MappingFolder::pathFor(const std::optional<std::string>& setting) const {
    return folder + "/" + (setting && isMappingName(*setting) ? *setting : defaultName);
}

} // namespace ostrel
