#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The mappings a user chooses among: the `*.json` files that come with Ostrel (the repository's
// `mappings` folder) and the user's own ($XDG_CONFIG_HOME/ostrel/mappings), a file of the user's
// standing in for one that came with Ostrel under the same name. The one in use is named by the
// setting "mapping" (a file name), `default.json` when unset.
struct MappingFolder {
    static constexpr const char* defaultName = "default.json";

    std::string folder;     // <root>/mappings
    std::string userFolder; // $XDG_CONFIG_HOME/ostrel/mappings
    // The mappings that came with Ostrel are the installed package's: read-only for the user, and
    // replaced by the next upgrade even where root may write them. Edits go to the user's folder.
    bool shippedReadOnly = false;

    static MappingFolder of(const std::string& root, bool installed = false);

    // The regular files whose name ends in ".json" in either folder, each name once, sorted.
    std::vector<std::string> names() const;
    // A plain file name ending in ".json" that is not hidden: the only names the setting and
    // "Save As…" take, so neither can reach outside the folders.
    static bool isMappingName(const std::string& name);
    // The file the setting names, the user's where there is one; default.json when it names
    // none that may be used or none that is there (a mapping deleted since it was chosen).
    std::string pathFor(const std::optional<std::string>& setting) const;
    // Where a mapping of this name is saved: the user's file where there is one, else the one
    // that came with Ostrel where that may be edited (a checkout of the repository), else a new
    // file of the user's, so an installed Ostrel's mapping is edited as the user's own copy.
    std::string savePathFor(const std::string& name) const;
};

} // namespace ostrel
