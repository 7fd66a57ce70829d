/*
 * Converts rectangles between Qt's desktop and the app's global form, and lists the screens in the
 * latter. Both directions use the same flip against the primary screen, read afresh at each call.
 */
#include "app/qt/DesktopGeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace ostrel {

namespace {

Rect rectOf(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()),
            static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

// The flip's reference; with no screen at all there is nothing to flip against.
Rect primaryDesktop() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? rectOf(primary->geometry()) : Rect{};
}

// Rounds to the nearest pixel, where a cast would drop the fraction: 779.9 gives 780, not 779.
int pixels(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

Rect globalFrame(const QRect& desktop) {
    return flipVertical(rectOf(desktop), primaryDesktop());
}

QRect desktopFrame(const Rect& global) {
    const Rect desktop = flipVertical(global, primaryDesktop());
    return QRect(pixels(desktop.x), pixels(desktop.y), pixels(desktop.width),
                 pixels(desktop.height));
}

namespace {

Display display(const QScreen& screen) {
    // Trimming removes the joining space when the manufacturer or the model is empty.
    const QString model = (screen.manufacturer() + ' ' + screen.model()).trimmed();
    return {screen.name().toStdString(), globalFrame(screen.geometry()), model.toStdString()};
}

} // namespace

std::vector<Display> screenDisplays() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return {};
    }
    std::vector<Display> displays{display(*primary)};
    for (QScreen* screen : QGuiApplication::screens()) {
        // The primary is already at the front, so it is skipped here.
        if (screen != primary) {
            displays.push_back(display(*screen));
        }
    }
    return displays;
}

} // namespace ostrel
