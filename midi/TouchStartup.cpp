/*
 * Holds the fixed start-up messages for the Touch, hands out copies of them by index and sends
 * them in order with a pause after each. Sending goes through touch_send, so the messages pass the
 * same validation as other traffic and need a session opened with output.
 */
#include "midi/TouchLayer.h"

#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

namespace ostrel {

namespace {

constexpr std::uint8_t startup0[] = {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7};
constexpr std::uint8_t startup1[] = {0xF0, 0x47, 0x00, 0x37, 0x64, 0x00, 0x01, 0x01, 0xF7};
constexpr std::uint8_t startup2[] = {0xF0, 0x47, 0x00, 0x37, 0x64, 0x00,
                                     0x03, 0x00, 0x01, 0x01, 0xF7};
// The spans point into the static arrays above, so they stay valid for the life of the process.
// The order here is the order of sending.
constexpr std::array<std::span<const std::uint8_t>, 3> startupMessages = {startup0, startup1,
                                                                          startup2};

// The Touch needs a moment to take each start-up message before the next.
constexpr auto startupPause = std::chrono::milliseconds(20);

} // namespace

int touch_startup_count() {
    return static_cast<int>(startupMessages.size());
}

// Returns the number of bytes copied, for example 9 for index 0, or touch_err_bad_arguments. A
// buffer that is too small gets nothing, not a cut-off message.
int touch_startup_message(int index, std::uint8_t* out, int capacity) {
    if (index < 0 || index >= touch_startup_count() || out == nullptr) {
        return touch_err_bad_arguments;
    }
    const std::span<const std::uint8_t> message = startupMessages[index];
    const int length = static_cast<int>(message.size());
    if (capacity < length) {
        return touch_err_bad_arguments;
    }
    std::memcpy(out, message.data(), message.size());
    return length;
}

// Blocks the caller for about 60 ms when all three messages go out, since the pause also follows
// the last one. The session lock is taken per message, not across the pauses, so other sends can
// fall in between. The first failure ends the sequence, and a new call starts again from the first
// message.
std::int32_t touch_startup() {
    for (const std::span<const std::uint8_t> message : startupMessages) {
        const std::int32_t result =
            touch_send(0, message.data(), static_cast<std::int32_t>(message.size()));
        if (result != touch_ok) {
            return result;
        }
        std::this_thread::sleep_for(startupPause);
    }
    return touch_ok;
}

} // namespace ostrel
