/*
 * Reads the settings file into a JSON object and answers typed lookups from that copy.
 */
#include "platform/Settings.h"

#include "config/ConfigLoading.h"
#include "config/JSONFields.h"
#include "platform/UserPaths.h"

namespace ostrel {

std::string Settings::defaultPath() {
    return userConfigDirectory() + "/ostrel/settings.json";
}

Settings Settings::load(const std::string& path) {
    // The file is read just this once; an edit made afterwards shows only in a Settings loaded
    // anew.
    if (auto json = readObjectFile(path)) {
        return Settings(std::move(*json));
    }
    return Settings(JSONValue(JSONValue::Object{}));
}

std::optional<std::string> Settings::string(std::string_view key) const {
    return jsonfields::stringMember(values_, key);
}

std::optional<std::int64_t> Settings::integer(std::string_view key) const {
    return jsonfields::integerMember(values_, key);
}

} // namespace ostrel
