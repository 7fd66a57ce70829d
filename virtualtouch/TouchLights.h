#pragma once

#include "config/PortRole.h"
#include "virtualtouch/TouchOutput.h"

#include <array>
#include <map>
#include <utility>

namespace ostrel {

// What an MPC Touch shows: the level of each LED on each port and the colour of each pad, as the
// messages it has been sent leave them. Everything starts off, as after the device's start-up.
class TouchLights {
public:
    static constexpr int padCount = 16;

    // Takes one message the Touch was sent; true when it changed what the Touch shows. Messages
    // that light nothing (start-up, others) change nothing.
    bool apply(const TouchOutput& output);

    int led(PortRole role, int id) const;
    std::array<int, 3> pad(int index) const;

private:
    std::map<std::pair<PortRole, int>, int> leds_;
    std::array<std::array<int, 3>, padCount> pads_{};
};

} // namespace ostrel
