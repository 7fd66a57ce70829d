#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The mappings a user chooses among: the `*.json` files in the repository's `mappings` folder,
// the one in use named by the setting "mapping" (a file name there), `default.json` when unset.
struct MappingFolder {
    static constexpr const char* defaultName = "default.json";

    std::string folder; // <root>/mappings

    static MappingFolder of(const std::string& root) { return {root + "/mappings"}; }

    // The regular files whose name ends in ".json", sorted.
    std::vector<std::string> names() const;
    // A plain file name ending in ".json" that is not hidden: the only names the setting and
    // "Save As…" take, so neither can reach outside the folder.
    static bool isMappingName(const std::string& name);
    // The file the setting names, or default.json when it names none that may be used.
    std::string pathFor(const std::optional<std::string>& setting) const;
};

} // namespace ostrel
