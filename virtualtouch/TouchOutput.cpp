/*
 * Sorts the raw bytes of one message into LED, pad colour, start-up or other, and turns the result
 * into a line of text. decode() tests exact shapes in turn and keeps the bytes of whatever fits
 * none, so no input is rejected.
 */
#include "virtualtouch/TouchOutput.h"

#include "midi/TouchPorts.h"

#include <algorithm>
#include <type_traits>

namespace ostrel {

namespace {

bool isStartupMessage(std::span<const std::uint8_t> bytes) {
    static const std::vector<Bytes> startup = TouchPorts::startupMessages();
    return std::any_of(startup.begin(), startup.end(), [&](const Bytes& message) {
        // The four-iterator form compares lengths too, so a mere beginning of a start-up message
        // does not match.
        return std::equal(message.begin(), message.end(), bytes.begin(), bytes.end());
    });
}

} // namespace

TouchOutput TouchOutput::decode(PortRole role, std::span<const std::uint8_t> bytes) {
    // Only status B0 counts; a control change on another channel, such as B1, ends up as Other.
    if (bytes.size() == 3 && bytes[0] == 0xB0) {
        return {role, Led{bytes[1], bytes[2]}};
    }
    // The length test comes first and protects the indexing. Byte 3 may hold anything. With 00 7F
    // 00 00 in bytes 7 to 10, the result is pad 0, colour 127/0/0. The pad number is not
    // range-checked here; TouchLights::apply ignores those beyond 15.
    if (bytes.size() == 12 && bytes[0] == 0xF0 && bytes[1] == 0x47 && bytes[2] == 0x7F &&
        bytes[4] == 0x65 && bytes[5] == 0x00 && bytes[6] == 0x04 && bytes[11] == 0xF7) {
        return {role, PadColour{bytes[7], {bytes[8], bytes[9], bytes[10]}}};
    }
    if (isStartupMessage(bytes)) {
        return {role, Startup{Bytes(bytes.begin(), bytes.end())}};
    }
    return {role, Other{Bytes(bytes.begin(), bytes.end())}};
}

std::string TouchOutput::describe() const {
    return std::visit(
        [this](const auto& message) -> std::string {
            using Case = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<Case, Led>) {
                return "LED " + std::to_string(message.id) + " on " + std::string(label(role)) +
                       " = " + std::to_string(message.level);
            } else if constexpr (std::is_same_v<Case, PadColour>) {
                return "pad " + std::to_string(message.pad) + " colour " +
                       std::to_string(message.rgb[0]) + "/" + std::to_string(message.rgb[1]) + "/" +
                       std::to_string(message.rgb[2]);
            } else if constexpr (std::is_same_v<Case, Startup>) {
                return "start-up " + hexString(message.bytes);
            } else {
                return std::string(label(role)) + " " + hexString(message.bytes);
            }
        },
        value);
}

} // namespace ostrel
