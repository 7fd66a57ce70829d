#pragma once

class QWheelEvent;

namespace ostrel {

// Whole notches of a mouse wheel: fine-grained wheels and touchpads send parts of a notch, which
// add up until they make one, so slow scrolling turns a control as far as a notched wheel would.
class WheelNotches {
public:
    // The whole notches this event completes: positive away from the user, negative towards.
    int take(const QWheelEvent& event);

private:
    int eighths_ = 0; // Qt's unit: 120 to the notch
};

} // namespace ostrel
