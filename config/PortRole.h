#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

// The two MIDI ports of the MPC Touch. `public` and `private` are C++ keywords, hence the
// capitalised case names; the spellings in files and logs come from rawValue() and label().
// Public sorts before Private.
enum class PortRole { Public, Private };

inline constexpr PortRole allPortRoles[] = {PortRole::Public, PortRole::Private};

// "public" / "private": the spelling used in the configuration files.
constexpr std::string_view rawValue(PortRole role) {
    return role == PortRole::Public ? "public" : "private";
}

// "Public" / "Private": the spelling used in log lines and effect summaries.
constexpr std::string_view label(PortRole role) {
    return role == PortRole::Public ? "Public" : "Private";
}

// Accepts exactly "public" and "private".
constexpr std::optional<PortRole> portRoleFromRaw(std::string_view text) {
    if (text == "public") {
        return PortRole::Public;
    }
    if (text == "private") {
        return PortRole::Private;
    }
    return std::nullopt;
}

} // namespace ostrel
