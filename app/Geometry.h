#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// A rectangle in the app's global display coordinates: y grows upward and 0 is the bottom edge of
// the primary display, as the window and touch rules are written. Only the windowing layer speaks
// the top-left desktop form, through flipVertical().
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxY() const { return y + height; }

    bool operator==(const Rect&) const = default;
};

// One display as the system lists it; the list's first display is the primary one.
struct Display {
    // What the system calls the display: on Linux the connector ("HDMI-1", "DP-2").
    std::string name;
    Rect frame;
    // The monitor's own name from its EDID, maker first ("AKAI MPC Touch"); empty when the
    // system does not say.
    std::string model = {};

    bool operator==(const Display&) const = default;
};

// Converts between the global bottom-left form and a top-left virtual desktop by flipping against
// the primary display's bottom edge. `primary` is the primary display's rectangle in the desktop
// form; with it fixed the flip is its own inverse, so the one function serves both ways. x is
// kept, so horizontal positions stay desktop positions.
Rect flipVertical(const Rect& rect, const Rect& primary);

// The value with its fraction dropped, or absent when it has no 64-bit integer value.
std::optional<std::int64_t> truncated(double value);

// "(origin x, origin y, width, height)", each as decimalText: "(1920.0, -800.0, 1280.0, 800.0)".
std::string frameText(const Rect& rect);

// A truncated value in decimal; a value without a 64-bit integer value prints in decimalText.
std::string truncatedText(double value);

} // namespace ostrel
