/*
 * Lets to_chars pick the digits, then patches only text that would read as an integer.
 */
#include "app/audio/SampleText.h"

#include <charconv>
#include <cmath>

namespace ostrel {

std::string sampleText(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 1e+10 already has an exponent; inf and nan must stay bare.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace ostrel
