#pragma once

#include "virtualtouch/TouchPanel.h"
#include "virtualtouch/qt/WheelNotches.h"

#include <QWidget>

#include <functional>

namespace ostrel {

// One Q-Link knob of the virtual Touch at a position from 0 to 127, starting in the middle.
// Dragging up or scrolling away turns it up, one step per pixel or notch, and each new position is
// sent as the knob sends it. The pointer over the knob touches it, and a drag keeps it touched
// until the button is let go, wherever the pointer went.
class VirtualKnob : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value)

public:
    static constexpr int start = 64;

    VirtualKnob(TouchPanel::Knob knob, std::function<void(const TouchMessage&)> play);

    const TouchPanel::Knob& knob() const { return knob_; }
    int value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void turnTo(int value);
    void touch(bool touched);

    TouchPanel::Knob knob_;
    std::function<void(const TouchMessage&)> play_;
    int value_ = start;
    bool touched_ = false;
    bool dragging_ = false;
    int dragY_ = 0;     // where the drag began
    int dragValue_ = 0; // the position then
    WheelNotches notches_;
};

} // namespace ostrel
