#pragma once

#include "app/Geometry.h"

#include <QRect>

#include <vector>

namespace ostrel {

// Qt's virtual desktop (top-left origin, y downward) and the app's global form (y upward from
// the primary display's bottom edge) meet here and nowhere else, so the core's rules keep their
// own coordinates.
Rect globalFrame(const QRect& desktop);
QRect desktopFrame(const Rect& global);

// The system's screens as the app lists displays: the primary first, then the others in Qt's
// order; each named by the screen's name, framed in the global form.
std::vector<Display> screenDisplays();

} // namespace ostrel
