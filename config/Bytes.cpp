/*
 * Builds hex text by looking up each half of a byte in a digit table.
 */
#include "config/Bytes.h"

namespace ostrel {

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        // Empty only at the first byte.
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

} // namespace ostrel
