#pragma once

#include "config/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The user's settings: one JSON object in settings.json under the user's config folder. Reading
// never fails: a missing file, one that is not valid JSON or not an object gives the defaults,
// and a setting of another type than the one asked for counts as unset.
class Settings {
public:
    // $XDG_CONFIG_HOME/ostrel/settings.json, or ~/.config/ostrel/settings.json.
    static std::string defaultPath();

    static Settings load(const std::string& path);
    static Settings load() { return load(defaultPath()); }

    // The setting's text; absent when unset or not a string.
    std::optional<std::string> string(std::string_view key) const;
    // The setting's integral value (1 and 1.0 alike); absent when unset or not an integer.
    std::optional<std::int64_t> integer(std::string_view key) const;

private:
    explicit Settings(JSONValue values) : values_(std::move(values)) {}

    JSONValue values_; // an object, empty when the file gave nothing
};

} // namespace ostrel
