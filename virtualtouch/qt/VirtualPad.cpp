/*
 * Draws one pad and plays it by mouse. The height of the click sets the velocity, moving while
 * held sends pressure on the same scale, and letting go sends the release. held_ keeps these in
 * order, while the colour comes from outside through setColour and is not touched by playing.
 */
#include "virtualtouch/qt/VirtualPad.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

const QColor unlit(0x30, 0x30, 0x30);

} // namespace

VirtualPad::VirtualPad(TouchPanel::Pad pad, std::function<void(const TouchMessage&)> play)
    : pad_(std::move(pad)), play_(std::move(play)) {
    setObjectName(QString::fromStdString(pad_.name));
    setFixedSize(84, 84);
}

void VirtualPad::setColour(const QColor& colour) {
    if (colour == colour_) {
        return;
    }
    colour_ = colour;
    update();
}

void VirtualPad::press(int velocity) {
    // A second press during a hold is dropped, so each padDown is followed by one padUp before the
    // next.
    if (held_) {
        return;
    }
    held_ = true;
    // Forgets the last hold's pressure, so the first move of this one is sent even if it has the
    // same value.
    pressure_.reset();
    play_(TouchPanel::padDown(pad_.control, velocity));
    update();
}

void VirtualPad::release() {
    if (!held_) {
        return;
    }
    held_ = false;
    play_(TouchPanel::padUp(pad_.control));
    update();
}

void VirtualPad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(held_ ? Qt::white : QColor(0x60, 0x60, 0x60), held_ ? 3 : 1));
    // Black is drawn as dark grey, so a pad without light still stands out as a pad.
    painter.setBrush(colour_ == Qt::black ? unlit : colour_);
    painter.drawRoundedRect(area, 6, 6);

    // The name in a corner, so the middle shows nothing but the colour.
    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);
    // Brightness as the eye weighs it, from 0 to 255. Full green gives 587 * 255 / 1000 = 149 and
    // gets black text; full red gives 76 and gets white.
    const int luma = (299 * colour_.red() + 587 * colour_.green() + 114 * colour_.blue()) / 1000;
    painter.setPen(luma > 140 ? Qt::black : Qt::white);
    painter.drawText(area.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignBottom,
                     QString::fromStdString(pad_.name));
}

void VirtualPad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    press(strength(event->position().toPoint().y()));
}

void VirtualPad::mouseMoveEvent(QMouseEvent* event) {
    if (!held_) {
        return;
    }
    const int pressure = strength(event->position().toPoint().y());
    // Sideways moves leave the strength as it was and send nothing.
    if (pressure == pressure_) {
        return;
    }
    pressure_ = pressure;
    play_(TouchPanel::padPressure(pad_.control, pressure));
}

void VirtualPad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        release();
    }
}

// The top edge gives 127 and the bottom edge 1, never 0. On the 84-pixel pad bottom is 83, so y 41
// gives 127 - round(126 * 41 / 83) = 127 - 62 = 65. The clamp covers a pointer dragged off the
// pad, and the minimum of 1 keeps the division from meeting zero.
int VirtualPad::strength(int y) const {
    const int bottom = std::max(1, height() - 1);
    const double fromTop = std::clamp(y, 0, bottom) / static_cast<double>(bottom);
    return 127 - static_cast<int>(std::lround(126 * fromTop));
}

} // namespace ostrel
