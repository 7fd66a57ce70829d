/*
 * Draws a dial and turns vertical drags and mouse wheel scrolling into whole steps. Both gestures
 * end in turn, which asks TouchPanel for the message, moves the marker and plays it. Each gesture
 * keeps its own remainder below a step: dragging in dragY_, scrolling in notches_.
 */
#include "virtualtouch/qt/VirtualWheel.h"

#include "virtualtouch/TouchPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// Steps to one full turn of the drawn marker.
constexpr int stepsPerTurn = 32;

} // namespace

VirtualWheel::VirtualWheel(TouchControl wheel, std::function<void(const TouchMessage&)> play)
    : wheel_(std::move(wheel)), play_(std::move(play)) {
    setObjectName(QString::fromStdString(wheel_.name));
    setFixedSize(96, 96);
}

void VirtualWheel::turn(int steps) {
    const auto message = TouchPanel::wheelTurn(wheel_, steps);
    // Without a message to send the marker stays put too, so it shows only turns that were played.
    if (!message) {
        return;
    }
    // The remainder keeps its sign, so the angle stays within -31..31; sine and cosine take a
    // negative one as a turn anticlockwise.
    angle_ = (angle_ + steps) % stepsPerTurn;
    play_(*message);
    update();
}

void VirtualWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dial = QRectF(rect()).adjusted(3, 3, -3, -3);
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 2));
    painter.setBrush(QColor(0x24, 0x24, 0x24));
    painter.drawEllipse(dial);

    // A dimple near the rim, turning clockwise with the steps forward.
    const double radians = 2 * std::numbers::pi * angle_ / stepsPerTurn;
    // The dial is 90 wide, so the dimple's centre lies 33 from the middle and its edge 6 short of
    // the rim.
    const double reach = dial.width() / 2 - 12;
    const QPointF dimple(dial.center().x() + reach * std::sin(radians),
                         dial.center().y() - reach * std::cos(radians));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x90, 0x90, 0x90));
    painter.drawEllipse(dimple, 6, 6);

    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(dial, Qt::AlignCenter, QString::fromStdString(wheel_.name));
}

void VirtualWheel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = true;
    dragY_ = event->position().toPoint().y();
}

void VirtualWheel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    const int y = event->position().toPoint().y();
    // Upward travel is positive and division drops the fraction: from 50 to 31 is 19 pixels, so 2
    // steps, and dragY_ becomes 34 with 3 pixels left over.
    const int steps = (dragY_ - y) / stepPixels;
    // What is left over below a step counts towards the next one.
    dragY_ -= steps * stepPixels;
    turn(steps);
}

void VirtualWheel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    }
}

void VirtualWheel::wheelEvent(QWheelEvent* event) {
    // Two events of 60 give 0 and then 1, as notches_ keeps the half between calls.
    turn(notches_.take(*event));
    event->accept();
}

} // namespace ostrel
