/*
 * Formats through std::to_chars without a precision, which yields the shortest round-trip digits
 * for the type given.
 */
#include "config/DecimalText.h"

#include <charconv>
#include <cmath>

namespace ostrel {

namespace {

template <std::floating_point Number> std::string shortestText(Number value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 2287 becomes 2287.0, while 0.1, 1e+30, inf and nan stay unchanged.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

std::string decimalText(double value) {
    return shortestText(value);
}

std::string decimalText(float value) {
    return shortestText(value);
}

} // namespace ostrel
