#pragma once

#include "config/ConfigLoading.h"
#include "core/Messages.h"
#include "virtualtouch/TouchLights.h"
#include "virtualtouch/TouchOutput.h"
#include "virtualtouch/TouchPanel.h"

#include <optional>
#include <string>

namespace ostrel {

// A simulated Touch's session in words, by the controls' profile names: what the player does
// ("PAD 1 pressed, velocity 100", "Q4 turned to 64") and what the Touch shows back ("PLAY lit",
// "PAD 1 lit 127/54/0"). A message for no control of the profile keeps its numbers.
class TouchStory {
public:
    TouchStory() = default; // no profile: every control by its numbers
    explicit TouchStory(TouchPanel panel);
    // With the names of the profile the bridge will load from `location`; with none when it cannot
    // be loaded (the bridge says why).
    static TouchStory fromRepository(const ConfigLocation& location);

    std::string played(const TouchMessage& message) const;

    // What a message the Touch was sent changed, given the lights before and after it; absent
    // when a person sees no change (a refresh, or an LED already lit as much on its other port).
    // An LED no control has is named by its number ("LED 90 lit").
    std::optional<std::string> shown(const TouchOutput& output, const TouchLights& before,
                                     const TouchLights& after) const;

private:
    const TouchPanel::Button* buttonWithLed(int led) const;

    TouchPanel panel_;
};

} // namespace ostrel
