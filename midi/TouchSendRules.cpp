#include "midi/TouchLayer.h"

#include <algorithm>

namespace ostrel {

namespace {

// The byte after manufacturer, device and model: the command. 0x5A is a command the Touch must
// never receive, whatever port and whatever the rest of the message.
constexpr int sysexCommandIndex = 4;
constexpr std::uint8_t forbiddenSysexCommand = 0x5A;
constexpr std::int32_t maxSysexLength = 64;

std::int32_t checkSysex(std::int32_t role, const std::uint8_t* bytes, std::int32_t length) {
    if (length > sysexCommandIndex && bytes[sysexCommandIndex] == forbiddenSysexCommand) {
        return touch_err_sysex_5a;
    }
    if (role == 1) {
        return touch_err_private_sysex;
    }
    const bool framed =
        length >= 3 && length <= maxSysexLength && bytes[length - 1] == 0xF7 &&
        std::all_of(bytes + 1, bytes + length - 1, [](std::uint8_t b) { return b < 0x80; });
    return framed ? touch_ok : touch_err_malformed;
}

// The Private port only takes the LED controllers of the first channel it owns.
bool privateControllerAllowed(std::uint8_t controller) {
    return (controller >= 0x23 && controller <= 0x26) || (controller >= 0x5A && controller <= 0x5D);
}

std::int32_t checkChannelMessage(std::int32_t role, const std::uint8_t* bytes,
                                 std::int32_t length) {
    const std::uint8_t status = bytes[0];
    if (status < 0x80 || status > 0xEF) {
        return touch_err_malformed;
    }
    const std::int32_t expected = status >= 0xC0 && status <= 0xDF ? 2 : 3;
    if (length != expected ||
        std::any_of(bytes + 1, bytes + length, [](std::uint8_t b) { return b >= 0x80; })) {
        return touch_err_malformed;
    }
    if (role == 1 && (status != 0xB0 || !privateControllerAllowed(bytes[1]))) {
        return touch_err_private_message;
    }
    return touch_ok;
}

} // namespace

std::int32_t touch_validate(std::int32_t role, const std::uint8_t* bytes, std::int32_t length) {
    if ((role != 0 && role != 1) || bytes == nullptr || length < 1) {
        return touch_err_bad_arguments;
    }
    return bytes[0] == 0xF0 ? checkSysex(role, bytes, length)
                            : checkChannelMessage(role, bytes, length);
}

} // namespace ostrel
