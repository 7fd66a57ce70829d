/*
 * Decodes the driver's messages into touch points, moves them into window coordinates and writes
 * them as a page call or a log line. Decoding does all the checking; the later steps take their
 * numbers as they come.
 */
#include "app/DirectTouchPacket.h"

#include "config/DecimalText.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

template <class Value> Value readLittleEndian(std::span<const std::uint8_t> bytes) {
    static_assert(std::endian::native == std::endian::little, "packets are read in place");
    Value value;
    // Copying works even where the bytes are not aligned for the type; the span must hold at least
    // sizeof value bytes.
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

} // namespace

std::optional<DirectTouchPacket> DirectTouchPacket::decode(std::span<const std::uint8_t> message) {
    if (message.size() != 24 && message.size() != 32) {
        return std::nullopt;
    }
    DirectTouchPacket packet{readLittleEndian<std::int32_t>(message.subspan(0, 4)),
                             readLittleEndian<double>(message.subspan(8, 8)),
                             readLittleEndian<double>(message.subspan(16, 8))};
    // In a 24-byte message phase 4 stays as it is and fails the range check below.
    if (message.size() == 32 && packet.phase == 4) {
        packet.phase = ends;
    }
    if (packet.phase < starts || packet.phase > ends || !std::isfinite(packet.x) ||
        !std::isfinite(packet.y)) {
        return std::nullopt;
    }
    return packet;
}

WindowPoint toWindow(const DirectTouchPacket& packet, const Rect& window, const Rect& primary) {
    // With a primary display 1080 high at y 0 and a window whose frame is (1920, -800, 1280, 800),
    // the window's top lies 1080 - 0 = 1080 down, so a packet at (2033, 1320) becomes (113, 240).
    return WindowPoint{packet.x - window.minX(), packet.y - (primary.maxY() - window.maxY())};
}

std::string directTouchScript(std::int32_t phase, const WindowPoint& point) {
    // The "?." makes the call do nothing on a page that has not defined the hook.
    return "window.ostrelDirect?.(" + std::to_string(phase) + ", " + decimalText(point.x) + ", " +
           decimalText(point.y) + ")";
}

std::string directTouchLine(std::int64_t touches, const WindowPoint& point) {
    return "Direct touch " + std::to_string(touches) + " at " + truncatedText(point.x) + "," +
           truncatedText(point.y);
}

} // namespace ostrel
