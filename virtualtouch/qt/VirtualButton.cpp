/*
 * Draws one button and turns left clicks into its note messages. The lamp follows setLedLevel
 * alone, so a click shades the face but lights nothing until a level is set from outside.
 */
#include "virtualtouch/qt/VirtualButton.h"

#include <QMouseEvent>
#include <QPainter>

namespace ostrel {

namespace {

QColor lampColour(int level) {
    if (level <= 0) {
        return QColor(0x3a, 0x2a, 0x10);
    }
    return level == 1 ? QColor(0x90, 0x60, 0x10) : QColor(0xff, 0xb0, 0x20);
}

} // namespace

VirtualButton::VirtualButton(TouchPanel::Button button,
                             std::function<void(const TouchMessage&)> play)
    : button_(std::move(button)), play_(std::move(play)) {
    // The profile name doubles as the object name, so QObject::findChild can look the button up by
    // it.
    setObjectName(QString::fromStdString(button_.name));
    setToolTip(QString::fromStdString(button_.name));
    setFixedSize(76, 30);
}

void VirtualButton::setLedLevel(int level) {
    if (level == ledLevel_) {
        return;
    }
    ledLevel_ = level;
    update();
}

void VirtualButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the one-pixel outline whole at the widget's edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor(0x70, 0x70, 0x70));
    painter.setBrush(held_ ? QColor(0x68, 0x68, 0x68) : QColor(0x38, 0x38, 0x38));
    painter.drawRoundedRect(area, 4, 4);

    QRectF text = area.adjusted(4, 1, -3, -1);
    if (button_.control.led) {
        // At 76 pixels wide the area ends at 75.5, the lamp spans 64.5 to 72.5 and the text stops
        // at 62.5. Without an LED the text keeps the full width.
        const QRectF lamp(area.right() - 11, area.center().y() - 4, 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lampColour(ledLevel_));
        painter.drawEllipse(lamp);
        text.setRight(lamp.left() - 2);
    }
    QFont font = painter.font();
    font.setPointSize(6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                     QString::fromStdString(button_.name));
}

void VirtualButton::mousePressEvent(QMouseEvent* event) {
    // held_ pairs the messages: one note-on per hold, and a note-off only after it.
    if (event->button() != Qt::LeftButton || held_) {
        return;
    }
    held_ = true;
    play_(TouchPanel::buttonDown(button_.control));
    update();
}

void VirtualButton::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, so it arrives even when the pointer
    // has left the button.
    if (event->button() != Qt::LeftButton || !held_) {
        return;
    }
    held_ = false;
    play_(TouchPanel::buttonUp(button_.control));
    update();
}

} // namespace ostrel
