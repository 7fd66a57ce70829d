/*
 * Turns the reason a session could not be opened into user-facing text, including the result
 * code's wording when there is one.
 */
#include "midi/TouchPortError.h"

#include "midi/TouchResult.h"

namespace ostrel {

std::string TouchPortError::description() const {
    if (const auto* failure = std::get_if<CoreMIDI>(&value_)) {
        return std::string("The ALSA sequencer could not be opened (") + touch_error_string(failure->code) +
               ")";
    }
    return "the MPC Touch MIDI ports are already open in this process";
}

} // namespace ostrel
