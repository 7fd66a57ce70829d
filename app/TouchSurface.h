#pragma once

#include "app/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The web view showing the emulator's page on the Touch display, as the app's rules use it. The
// windowing layer implements it; frames are in the global form (see Geometry.h).
class TouchPage {
public:
    struct Size {
        double width = 0;
        double height = 0;
    };
    // Called with the error's text when the script failed, with nothing when it ran.
    using ScriptDone = std::function<void(std::optional<std::string> error)>;

    virtual ~TouchPage() = default;

    // Starts loading the page (60 s time-out); the outcome comes back through the App's page
    // events.
    virtual void load(const std::string& url) = 0;
    // Makes the view the one keyboard and pointer input goes to.
    virtual void focus() = 0;
    // `done` may be empty: nobody waits for the outcome.
    virtual void evaluate(const std::string& script, ScriptDone done) = 0;
    // Stops handing the page's "audioDiagnostics" messages to the App.
    virtual void removeDiagnosticsHandler() = 0;
    virtual Size size() = 0;
    // The frame of the window showing the view, absent when it is in no window or the window is
    // not visible.
    virtual std::optional<Rect> visibleWindowFrame() = 0;
};

// The borderless window on the Touch display: made with the start-up splash, above every other
// window and the desktop's panels, later holding the page.
class TouchWindow {
public:
    virtual ~TouchWindow() = default;

    // Moves the window onto the frame, redraws it and orders it to the front whether or not the
    // app is active.
    virtual void setFrame(const Rect& frame) = 0;
    // Takes the window off screen without closing it.
    virtual void orderOut() = 0;
    virtual void makeKeyAndFront() = 0;
    virtual bool isVisible() = 0;
    virtual Rect frame() = 0;
    // The name of the display the window is on now, absent when it is on none.
    virtual std::optional<std::string> displayName() = 0;
    // Replaces the splash with a web view covering the window (resizing with it), whose
    // "audioDiagnostics" messages and navigation events go to the App. Nothing is loaded yet.
    virtual std::shared_ptr<TouchPage> showWebView() = 0;
    virtual void close() = 0;
};

} // namespace ostrel
