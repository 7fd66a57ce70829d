/*
 * Flips rectangles between upward and downward y, and turns doubles into whole numbers or text
 * without an out-of-range cast, which C++ leaves undefined.
 */
#include "app/Geometry.h"

#include "config/DecimalText.h"

#include <cmath>

namespace ostrel {

Rect flipVertical(const Rect& rect, const Rect& primary) {
    // With a primary 1080 high at y 0, a rectangle at y 1080 and 800 high goes to 1080 - 1880 =
    // -800, and flipping that gives 1080 again.
    return Rect{rect.x, primary.maxY() - rect.maxY(), rect.width, rect.height};
}

std::optional<std::int64_t> truncated(double value) {
    // 2^63 itself is out of range; every double below it truncates to a representable value.
    constexpr double limit = 9223372036854775808.0;
    // Exactly -2^63 passes, being the smallest 64-bit value.
    if (!std::isfinite(value) || value >= limit || value < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::string frameText(const Rect& rect) {
    return "(" + decimalText(rect.x) + ", " + decimalText(rect.y) + ", " + decimalText(rect.width) +
           ", " + decimalText(rect.height) + ")";
}

std::string truncatedText(double value) {
    if (auto whole = truncated(value)) {
        return std::to_string(*whole);
    }
    return decimalText(value);
}

} // namespace ostrel
