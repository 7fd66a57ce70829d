/*
 * Shows one knob and turns pointer gestures into its messages. Drags and scrolling end in turnTo,
 * hovering and pressing in touch; each of these drops a call that changes nothing, then stores the
 * state, sends the message and asks for a repaint.
 */
#include "virtualtouch/qt/VirtualKnob.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace ostrel {

namespace {

// The knob's travel: from seven o'clock round to five, in Qt's sixteenths of a degree
// counter-clockwise from three o'clock.
constexpr int arcStart = 225 * 16;
// Negative because Qt counts angles counter-clockwise and the knob fills clockwise.
constexpr int arcSpan = -270 * 16;

} // namespace

VirtualKnob::VirtualKnob(TouchPanel::Knob knob, std::function<void(const TouchMessage&)> play)
    : knob_(std::move(knob)), play_(std::move(play)) {
    setObjectName(QString::fromStdString(knob_.name));
    setFixedSize(58, 70);
}

void VirtualKnob::turnTo(int value) {
    // Clamped before the comparison, so pushing on past an end sends nothing: at 127, a request
    // for 130 becomes 127 and returns.
    value = std::clamp(value, 0, 127);
    if (value == value_) {
        return;
    }
    value_ = value;
    play_(TouchPanel::knobTurn(knob_.turn, value_));
    update();
}

void VirtualKnob::touch(bool touched) {
    // Without a sensor touched_ stays false, so the outline never shows a touch that was not sent.
    if (touched == touched_ || !knob_.touch) {
        return;
    }
    touched_ = touched;
    play_(TouchPanel::knobTouch(*knob_.touch, touched_));
    update();
}

void VirtualKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = width() - 10;
    const QRectF dial(5, 3, side, side);
    painter.setPen(QPen(touched_ ? QColor(0x50, 0xb0, 0xff) : QColor(0x70, 0x70, 0x70), 2));
    painter.setBrush(QColor(0x28, 0x28, 0x28));
    painter.drawEllipse(dial);
    painter.setPen(QPen(QColor(0xff, 0xb0, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
    // Position 64 gives -4320 * 64 / 127 = -2177 sixteenths, about 136 degrees clockwise.
    painter.drawArc(dial.adjusted(4, 4, -4, -4), arcStart, arcSpan * value_ / 127);

    painter.setPen(Qt::white);
    painter.drawText(dial, Qt::AlignCenter, QString::number(value_));
    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);
    painter.drawText(QRectF(0, dial.bottom() + 1, width(), height() - dial.bottom() - 1),
                     Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(knob_.name));
}

void VirtualKnob::enterEvent(QEnterEvent*) {
    touch(true);
}

void VirtualKnob::leaveEvent(QEvent*) {
    // During a drag the touch is kept; mouseReleaseEvent ends it instead.
    if (!dragging_) {
        touch(false);
    }
}

void VirtualKnob::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = true;
    dragY_ = event->position().toPoint().y();
    dragValue_ = value_;
    touch(true);
}

void VirtualKnob::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        // Measured from where the drag began, not from the last move: pressed at y 40 with value
        // 64, a pointer at y 30 gives 64 + 40 - 30 = 74. Past an end, the pointer has to come back
        // as far before the value moves again.
        turnTo(dragValue_ + dragY_ - event->position().toPoint().y());
    }
}

void VirtualKnob::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    // Let go over the knob, the pointer still hovers and the touch goes on until it leaves.
    if (!rect().contains(event->position().toPoint())) {
        touch(false);
    }
}

void VirtualKnob::wheelEvent(QWheelEvent* event) {
    turnTo(value_ + notches_.take(*event));
    // Accepting keeps the scroll from passing on to the parent widget.
    event->accept();
}

} // namespace ostrel
