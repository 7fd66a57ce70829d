#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// "Q1" .. "Q4" -> knob index 0..3; any other name (Q5, Q12, q1) is not a Q-Link knob.
inline std::optional<int> qlinkIndex(std::string_view name) {
    if (name.size() == 2 && name[0] == 'Q' && name[1] >= '1' && name[1] <= '4') {
        return name[1] - '1';
    }
    return std::nullopt;
}

// The Touch name of knob `index`: "Q" followed by index + 1.
inline std::string qlinkName(int index) {
    return "Q" + std::to_string(index + 1);
}

} // namespace ostrel
