#pragma once

#include "virtualtouch/TouchLights.h"
#include "virtualtouch/TouchPanel.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace ostrel {

class VirtualButton;
class VirtualPad;

// A window standing for an MPC Touch: the Q-Link knobs and the buttons on the left, the display in
// the middle with the data wheel under it, the 4x4 pads on the right as the device lays them out.
// Every gesture goes to `play` as the message the device would send; the lights are drawn as the
// bridge last set them. With the window focused the keys 1 2 3 4 / Q W E R / A S D F / Z X C V
// play the pads in their places. Closing the window only hides it.
class VirtualTouchWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* title = "Virtual MPC Touch";
    static constexpr int displayWidth = 640;
    static constexpr int displayHeight = 400;
    static constexpr int keyVelocity = 100;

    VirtualTouchWindow(TouchPanel panel, std::function<void(const TouchMessage&)> play);

    // Redraws the pads and LEDs whose light differs from what is shown.
    void showLights(const TouchLights& lights);
    // The black area standing for the Touch's display, displayWidth x displayHeight.
    QWidget& displayArea() { return *display_; }

    // Called after the window (and so the display area) moved, resized, was shown or hidden.
    std::function<void()> onPlaceChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeChanged();

    QWidget* display_;
    std::map<int, VirtualPad*> padsByNumber_; // "PAD n" under n
    std::vector<VirtualPad*> pads_;
    std::vector<VirtualButton*> buttons_;
    std::map<int, VirtualPad*> keysHeld_; // key code to the pad it struck
};

} // namespace ostrel
