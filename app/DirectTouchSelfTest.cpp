// The direct-touch checks of the app's --self-test mode: decoding and conversion on built
// messages, with no port and no window.
#include "app/DirectTouchReceiver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ostrel {

namespace {

// Copies the value in the machine's own byte order, which is the packet's order because decode
// compiles only for little-endian machines.
template <class Value> void append(std::vector<std::uint8_t>& bytes, Value value) {
    std::uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// phase, the 32-bit 1 a sender puts in the unread field, x, y, and for the long form 8 bytes more.
std::vector<std::uint8_t> message(std::int32_t phase, double x, double y,
                                  std::optional<double> extra = std::nullopt) {
    std::vector<std::uint8_t> bytes;
    append(bytes, phase);
    append(bytes, std::int32_t{1});
    append(bytes, x);
    append(bytes, y);
    // The fields above make 4 + 4 + 8 + 8 = 24 bytes; the extra double makes 32.
    if (extra) {
        append(bytes, *extra);
    }
    return bytes;
}

// Keeps the verdict of the whole run. passed starts true and, once false, stays false.
struct Check {
    std::ostream& out;
    bool passed = true;

    void operator()(bool condition, const char* what) {
        // Only the first failure is printed, so out gets at most one failure line.
        if (passed && !condition) {
            out << "Direct touch self-test failed: " << what << "\n";
            passed = false;
        }
    }
};

} // namespace

bool DirectTouchReceiver::selfTest(std::ostream& out) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The primary display's top edge at 1080, the Touch window 1280x800 with its top at -1080.
    const Rect primary{0, 0, 1920, 1080};
    // y is the bottom edge, so the top is -1880 + 800 = -1080. That lies 1080 + 1080 = 2160 below
    // the primary's top, which is the y offset used in the checks below.
    const Rect window{2287, -1880, 1280, 800};
    Check check{out};

    for (std::size_t size : {23, 25, 31, 33}) {
        check(!DirectTouchPacket::decode(std::vector<std::uint8_t>(size, 0)),
              "a message of a length other than 24 or 32 bytes was decoded");
    }
    // Only the 32-byte form maps phase 4 to an end, so here it has to fail the range check.
    check(!DirectTouchPacket::decode(message(4, 0, 0)), "phase 4 in a 24-byte message was decoded");
    check(!DirectTouchPacket::decode(message(1, nan, 0)), "x NaN was decoded");

    // Testing check.passed here ends the loop after the first round with a failure.
    for (std::int32_t phase = 1; phase <= 3 && check.passed; ++phase) {
        auto corner = DirectTouchPacket::decode(message(phase, 2287, 2160));
        // The optional is tested first, since a refused message leaves nothing to dereference.
        check(corner && toWindow(*corner, window, primary) == WindowPoint{0, 0},
              "(2287, 2160) did not convert to (0, 0)");
        // The far corner: 2287 + 1280 = 3567 and 2160 + 800 = 2960.
        auto opposite = DirectTouchPacket::decode(message(phase, 3567, 2960));
        check(opposite && toWindow(*opposite, window, primary) == WindowPoint{1280, 800},
              "(3567, 2960) did not convert to (1280, 800)");
        // 2400 - 2287 = 113 and 2400 - 2160 = 240. The numbers are whole and small, so comparing
        // the doubles exactly is sound. The trailing 1.0 only makes the message long and must not
        // affect the result.
        auto inside = DirectTouchPacket::decode(message(phase, 2400, 2400, 1.0));
        check(inside && inside->phase == phase && inside->x == 2400 && inside->y == 2400 &&
                  toWindow(*inside, window, primary) == WindowPoint{113, 240},
              "a 32-byte (2400, 2400) did not decode and convert to (113, 240)");
    }
    auto pinch = DirectTouchPacket::decode(message(4, 0, 0, 0.0));
    check(pinch && pinch->phase == DirectTouchPacket::ends,
          "a 32-byte pinch release did not end the touch");
    // Together with phase 6 below, this shows that the long form turns no phase above 4 into an
    // end.
    check(!DirectTouchPacket::decode(message(5, 0, 0, 0.0)), "phase 5 was decoded");
    check(!DirectTouchPacket::decode(message(6, 0, 0, 0.0)), "phase 6 was decoded");
    check(!DirectTouchPacket::decode(message(1, nan, 0, 0.0)), "a 32-byte x NaN was decoded");
    check(!DirectTouchPacket::decode(message(1, 0, infinity, 0.0)),
          "a 32-byte y infinity was decoded");

    if (check.passed) {
        out << "Direct touch 24/32-byte packets, pinch release and multi-display coordinate "
               "checks passed (no hardware or message port opened)\n";
    }
    return check.passed;
}

} // namespace ostrel
