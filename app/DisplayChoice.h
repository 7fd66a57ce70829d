#pragma once

#include "app/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The MPC Touch's own display among the system's displays (primary first): the first whose name
// holds "MPC Touch" in any letter case, else the first 1280x800 display that is not the primary,
// else none. A generic 1280x800 monitor is never taken over the primary's place.
std::optional<Display> touchDisplay(const std::vector<Display>& displays);

// "Touch display: MPC Touch · 1280×800".
std::string touchDisplayStatus(const Display& display);

// The launch line listing every display in system order: "Displays: name: (frame); ...".
std::string displaysLine(const std::vector<Display>& displays);

} // namespace ostrel
