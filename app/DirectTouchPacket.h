#pragma once

#include "app/Geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel {

// One touch point from the installed touch driver, in global display coordinates with y measured
// downward from the primary display's top edge.
struct DirectTouchPacket {
    static constexpr std::int32_t starts = 1;
    static constexpr std::int32_t continues = 2;
    static constexpr std::int32_t ends = 3;

    std::int32_t phase = 0;
    double x = 0;
    double y = 0;

    // A message of exactly 24 or 32 bytes, little-endian: phase (32-bit), 4 unread bytes, x and y
    // (doubles), and in the 32-byte form 8 more unread bytes. The 32-byte form's pinch release
    // (phase 4) ends the touch. A phase outside 1..3 or a coordinate that is not finite gives
    // nothing.
    static std::optional<DirectTouchPacket> decode(std::span<const std::uint8_t> message);

    bool operator==(const DirectTouchPacket&) const = default;
};

struct WindowPoint {
    double x = 0;
    double y = 0;
    bool operator==(const WindowPoint&) const = default;
};

// The point in the Touch window's own coordinates, y downward from the window's top edge. `window`
// and `primary` are frames in the global form; points outside the window pass unclamped.
WindowPoint toWindow(const DirectTouchPacket& packet, const Rect& window, const Rect& primary);

// The page call: "window.ostrelDirect?.(1, 113.0, 240.0)".
std::string directTouchScript(std::int32_t phase, const WindowPoint& point);

// "Direct touch 7 at 113,240": the touch's number since the receiver was made and the point
// truncated toward zero.
std::string directTouchLine(std::int64_t touches, const WindowPoint& point);

} // namespace ostrel
