#pragma once

#include <boost/program_options/variables_map.hpp>

#include <optional>
#include <string>

namespace ostrel {

// A string option the user may leave out: absent then, rather than a default of our own, so the
// program's own rules for a missing value apply.
inline std::optional<std::string> optionalValue(const boost::program_options::variables_map& values,
                                                const char* name) {
    return values.count(name) != 0 ? std::optional(values[name].as<std::string>()) : std::nullopt;
}

} // namespace ostrel
