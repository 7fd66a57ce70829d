#pragma once

#include "app/Geometry.h"
#include "virtualtouch/SimulatedTouch.h"
#include "virtualtouch/TouchLights.h"

#include <QTimer>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class VirtualTouchWindow;

// The MPC Touch of `ostrel --virtual-touch`: a simulated Touch on the MIDI system the bridge uses
// (a sequencer client of its own where this machine has an ALSA sequencer, found by the bridge as
// the hardware is; the in-process system otherwise), played from its window, which shows the
// lights the bridge sends and has an area standing for the Touch's display. Main thread only.
class AppVirtualTouch {
public:
    static constexpr const char* displayName = "MPC Touch (virtual)";

    // Plugs the Touch in with the controls of the repository's Touch profile and shows its window.
    // Fails with the text to print when the profile cannot be loaded or no MIDI system takes the
    // Touch.
    static std::expected<std::unique_ptr<AppVirtualTouch>, std::string>
    create(const std::string& root);
    ~AppVirtualTouch();
    AppVirtualTouch(const AppVirtualTouch&) = delete;
    AppVirtualTouch& operator=(const AppVirtualTouch&) = delete;

    // The display the window's display area stands for, while the window is shown.
    std::optional<Display> display() const;
    // Called when that display appears, moves or goes; while the window is dragged, at most ten
    // times a second and once where it comes to rest.
    void setDisplayChanged(std::function<void()> changed);

    VirtualTouchWindow& window() { return *window_; }
    const TouchLights& lights() const { return lights_; }

private:
    explicit AppVirtualTouch(std::unique_ptr<SimulatedTouch> touch);
    void takeWhatArrived();

    std::unique_ptr<SimulatedTouch> touch_;
    TouchLights lights_;
    std::unique_ptr<VirtualTouchWindow> window_;
    QTimer poll_;
    QTimer placeChanged_;
    std::function<void()> displayChanged_;
};

} // namespace ostrel
