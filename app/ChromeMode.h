#pragma once

#include "app/Geometry.h"
#include "config/EmulatorAddress.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ostrel {

// The Touch page shown in a Chrome application window in place of the built-in web view.
struct ChromeMode {
    // Looked for on PATH in this order.
    static constexpr const char* programs[] = {"google-chrome", "chromium", "chromium-browser"};
    // Chrome gets the page without native audio: the browser plays it itself.
    static inline const std::string pageURL = emulator::pageURL();
    static constexpr const char* notFound = "Google Chrome not found. Stop, then choose WKWebView.";
    static constexpr const char* running =
        "Touch screen: Chrome window (WKWebView and native audio are off; untick \"Use Chrome\", "
        "Stop, then Start)";

    // The first of `programs` found as an executable file in a folder of `pathVariable`
    // (colon-separated, as PATH), or absent.
    static std::optional<std::string> find(std::string_view pathVariable);

    // The window's arguments: its own profile folder under `temporaryDirectory` (kept apart per
    // app process), the page as an app window, and a window covering the Touch display. The
    // position is the display's top-left corner in the desktop: its left edge, and its top edge
    // measured downward from the primary display's top. Both frames are in the global form.
    static std::vector<std::string> arguments(std::string temporaryDirectory, pid_t processID,
                                              const Rect& touch, const Rect& primary);
};

} // namespace ostrel
