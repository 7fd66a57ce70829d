#pragma once

#include "config/TouchProfile.h"
#include "core/Messages.h"
#include "virtualtouch/qt/WheelNotches.h"

#include <QWidget>

#include <functional>

namespace ostrel {

// The data wheel of the virtual Touch, which has no position: each turn is sent as steps forward
// or back. A mouse wheel notch away from the user is one step forward; dragging up or down turns
// one step for every stepPixels the pointer travels.
class VirtualWheel : public QWidget {
    Q_OBJECT

public:
    static constexpr int stepPixels = 8;

    VirtualWheel(TouchControl wheel, std::function<void(const TouchMessage&)> play);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void turn(int steps);

    TouchControl wheel_;
    std::function<void(const TouchMessage&)> play_;
    int angle_ = 0; // steps turned in all, for the marker drawn on the wheel
    bool dragging_ = false;
    int dragY_ = 0; // where the part of the drag not yet sent began
    WheelNotches notches_;
};

} // namespace ostrel
