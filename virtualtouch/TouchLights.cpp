/*
 * Keeps the last level of each LED and the last colour of each pad, and tells the caller whether a
 * message altered either. Setting LED 82 to 2 returns true, and sending the same again returns
 * false.
 */
#include "virtualtouch/TouchLights.h"

namespace ostrel {

bool TouchLights::apply(const TouchOutput& output) {
    if (const auto* led = std::get_if<TouchOutput::Led>(&output.value)) {
        // A first mention inserts level 0, so switching off an LED that was never lit counts as no
        // change.
        int& shown = leds_[{output.role, led->id}];
        const bool changed = shown != led->level;
        shown = led->level;
        return changed;
    }
    if (const auto* colour = std::get_if<TouchOutput::PadColour>(&output.value)) {
        // A colour for a pad the Touch does not have lights nothing.
        if (colour->pad < 0 || colour->pad >= padCount) {
            return false;
        }
        auto& shown = pads_[static_cast<std::size_t>(colour->pad)];
        const bool changed = shown != colour->rgb;
        shown = colour->rgb;
        return changed;
    }
    return false;
}

// Looks up with find, so asking about an unknown LED adds no entry.
int TouchLights::led(PortRole role, int id) const {
    const auto it = leds_.find({role, id});
    return it == leds_.end() ? 0 : it->second;
}

std::array<int, 3> TouchLights::pad(int index) const {
    return index >= 0 && index < padCount ? pads_[static_cast<std::size_t>(index)]
                                          : std::array<int, 3>{};
}

} // namespace ostrel
