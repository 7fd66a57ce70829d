/*
 * Builds the pad colour message, checking index, pad number and component count before laying out
 * any byte.
 */
#include "core/PadColour.h"

#include <algorithm>

namespace ostrel {

namespace {

// Data bytes inside a SysEx must keep the top bit clear, so 200 becomes 127 and -5 becomes 0.
std::uint8_t dataByte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 0x7F));
}

} // namespace

std::optional<Bytes> padColourSysEx(const PadColourConfig& config, int index,
                                    std::span<const int> rgb) {
    if (index < 0 || static_cast<std::size_t>(index) >= config.indexMap.size()) {
        return std::nullopt;
    }
    const int pad = config.indexMap[static_cast<std::size_t>(index)];
    // Refused rather than clamped, since a clamped number would colour a different pad.
    if (pad < 0 || pad > 15 || rgb.size() < 3) {
        return std::nullopt;
    }
    return Bytes{0xF0,
                 0x47, // Akai
                 0x7F, // every device
                 dataByte(config.product),
                 0x65, // pad colour
                 0x00,
                 0x04, // four data bytes follow
                 static_cast<std::uint8_t>(pad),
                 dataByte(rgb[0]),
                 dataByte(rgb[1]),
                 dataByte(rgb[2]),
                 0xF7};
}

} // namespace ostrel
