#include "virtualtouch/qt/WheelNotches.h"

#include <QWheelEvent>

namespace ostrel {

namespace {

constexpr int notch = 120;

} // namespace

int WheelNotches::take(const QWheelEvent& event) {
    QPoint delta = event.angleDelta();
    if (event.inverted()) {
        delta = -delta;
    }
    // Sideways scrolling turns too, for wheels and touchpads that only scroll that way.
    eighths_ += delta.y() != 0 ? delta.y() : delta.x();
    const int notches = eighths_ / notch;
    eighths_ -= notches * notch;
    return notches;
}

} // namespace ostrel
