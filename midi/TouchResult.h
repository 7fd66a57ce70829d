#pragma once

#include <cstdint>

namespace ostrel {

// Result codes of the touch_ layer: 0 or a negative failure, each with a fixed text. Callers
// above compare against these names and print touch_error_string(code).
inline constexpr std::int32_t touch_ok = 0;
inline constexpr std::int32_t touch_err_bad_arguments = -1;
inline constexpr std::int32_t touch_err_sysex_5a = -2;
inline constexpr std::int32_t touch_err_private_sysex = -3;
inline constexpr std::int32_t touch_err_private_message = -4;
inline constexpr std::int32_t touch_err_malformed = -5;
inline constexpr std::int32_t touch_err_no_output = -6;
inline constexpr std::int32_t touch_err_midi_system = -7;

constexpr const char* touch_error_string(std::int32_t code) {
    switch (code) {
    case touch_ok:
        return "ok";
    case touch_err_bad_arguments:
        return "bad arguments";
    case touch_err_sysex_5a:
        return "refused: SysEx 0x5A is never sent";
    case touch_err_private_sysex:
        return "refused: no SysEx to the Private port";
    case touch_err_private_message:
        return "refused: Private only takes B0 23..26 / B0 5A..5D";
    case touch_err_malformed:
        return "malformed MIDI message";
    case touch_err_no_output:
        return "output not open or destination absent";
    case touch_err_midi_system:
        return "ALSA sequencer error";
    default:
        return "unknown error";
    }
}

} // namespace ostrel
