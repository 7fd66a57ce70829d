#pragma once

#include "app/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The MPC Touch's own display among the system's displays (primary first): the first whose name
// or monitor model holds "MPC Touch" in any letter case, else the first 1280x800 display that is
// not the primary, else none. A generic 1280x800 monitor is never taken over the primary's place.
// On Linux the name is a connector's, so a real Touch is found by its model.
std::optional<Display> touchDisplay(const std::vector<Display>& displays);

// "Touch display: MPC Touch · 1280×800".
std::string touchDisplayStatus(const Display& display);

// The launch line listing every display in system order: "Displays: name: (frame); ...", the
// model after the name where the system gives one ("HDMI-1 [AKAI MPC Touch]: (frame)").
std::string displaysLine(const std::vector<Display>& displays);

} // namespace ostrel
