#pragma once

#include <concepts>
#include <string>

namespace ostrel {

// The shortest decimal text that reads back as the same value, with ".0" kept on whole numbers:
// 2287 -> "2287.0", 0.1 -> "0.1". A float prints its own shortest digits: 0.73f -> "0.73", not
// the double's 0.7300000190734863.
std::string decimalText(double value);
std::string decimalText(float value);
inline std::string decimalText(std::integral auto value) {
    return decimalText(static_cast<double>(value));
}

} // namespace ostrel
