// Property: the direct-touch datagram reader never crashes; it reads only messages of 24 or 32
// bytes, and what it reads is a phase of 1..3 with finite coordinates, so the page is never
// called with a value it cannot take. The point is then taken to the window as the receiver does,
// and stays finite for finite frames.
#include "tests/fuzz/FuzzSupport.h"

#include "app/DirectTouchPacket.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    auto packet = DirectTouchPacket::decode(std::span(data, size));
    if (!packet) {
        return 0;
    }
    require(size == 24 || size == 32, "a packet read from a message of another size");
    require(packet->phase >= DirectTouchPacket::starts && packet->phase <= DirectTouchPacket::ends,
            "a packet with a phase outside 1..3");
    require(std::isfinite(packet->x) && std::isfinite(packet->y), "a packet off the finite plane");
    const Rect window{0, 0, 1920, 1080};
    const WindowPoint point = toWindow(*packet, window, window);
    require(std::isfinite(point.x) && std::isfinite(point.y),
            "a window point off the finite plane");
    require(!directTouchScript(packet->phase, point).empty(), "no page call for a packet");
    return 0;
}
