/*
 * Builds the window out of the controls a panel describes and turns computer keys into pad
 * strikes. The constructor places each control once and hands it the play callback; pads and
 * buttons are also kept in lists so that showLights can recolour them later. A key press goes from
 * key code to pad number to pad, and the pad struck is remembered in keysHeld_ until the key is
 * released or the window loses focus. Moving, resizing, showing and hiding all end in
 * placeChanged.
 */
#include "virtualtouch/qt/VirtualTouchWindow.h"

#include "virtualtouch/qt/VirtualButton.h"
#include "virtualtouch/qt/VirtualKnob.h"
#include "virtualtouch/qt/VirtualPad.h"
#include "virtualtouch/qt/VirtualWheel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace ostrel {

namespace {

constexpr int padColumns = 4;
constexpr int buttonColumns = 3;

// The keyboard's 4x4 block in the pads' places: the bottom row plays PAD 1..4, the top PAD 13..16.
const std::map<int, int> padKeys{
    {Qt::Key_Z, 1},  {Qt::Key_X, 2},  {Qt::Key_C, 3},  {Qt::Key_V, 4},
    {Qt::Key_A, 5},  {Qt::Key_S, 6},  {Qt::Key_D, 7},  {Qt::Key_F, 8},
    {Qt::Key_Q, 9},  {Qt::Key_W, 10}, {Qt::Key_E, 11}, {Qt::Key_R, 12},
    {Qt::Key_1, 13}, {Qt::Key_2, 14}, {Qt::Key_3, 15}, {Qt::Key_4, 16},
};

// n for "PAD n".
int padNumber(const std::string& name) {
    // For "PAD 12" the last space is at 3, so parsing starts at 4 and gives 12. With no space,
    // npos + 1 wraps to 0 and the whole name is parsed.
    const auto digits = name.find_last_of(' ') + 1;
    int number = 0;
    std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return number;
}

QColor lightColour(const std::array<int, 3>& rgb) {
    const auto scaled = [](int level) {
        // Clamping comes first, so the result stays within 0..255: 127 gives 255, 64 gives 128.
        return std::clamp(level, 0, 127) * 255 / 127;
    };
    return QColor(scaled(rgb[0]), scaled(rgb[1]), scaled(rgb[2]));
}

} // namespace

VirtualTouchWindow::VirtualTouchWindow(TouchPanel panel,
                                       std::function<void(const TouchMessage&)> play)
    : QWidget(nullptr, Qt::Window) {
    setWindowTitle(title);
    // Only the app ends itself, whatever happens to this window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A plain QWidget takes no keyboard focus by default, and without focus the pad keys would not
    // arrive here.
    setFocusPolicy(Qt::StrongFocus);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x18, 0x18, 0x18));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    // Holds the window at the size its contents ask for, so the user cannot stretch it.
    row->setSizeConstraint(QLayout::SetFixedSize);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    auto* knobs = new QHBoxLayout;
    knobs->setSpacing(0);
    for (const auto& knob : panel.knobs()) {
        knobs->addWidget(new VirtualKnob(knob, play));
    }
    left->addLayout(knobs);
    auto* buttons = new QGridLayout;
    buttons->setSpacing(6);
    for (const auto& button : panel.buttons()) {
        auto* made = new VirtualButton(button, play);
        // Read before the push_back, so it counts from 0: the fifth button has 4 and lands in row
        // 1, column 1.
        const int at = static_cast<int>(buttons_.size());
        buttons->addWidget(made, at / buttonColumns, at % buttonColumns);
        buttons_.push_back(made);
    }
    left->addLayout(buttons);
    left->addStretch();
    // The controls are created without a parent; joining the window's own layout makes them its
    // children, and it deletes them with itself.
    row->addLayout(left);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(8);
    display_ = new QWidget;
    display_->setObjectName("display");
    display_->setFixedSize(displayWidth, displayHeight);
    QPalette black = display_->palette();
    black.setColor(QPalette::Window, Qt::black);
    display_->setPalette(black);
    // A child widget does not paint its palette's Window colour unless this is set.
    display_->setAutoFillBackground(true);
    middle->addWidget(display_);
    if (panel.wheel()) {
        middle->addWidget(new VirtualWheel(*panel.wheel(), play), 0, Qt::AlignHCenter);
    }
    middle->addStretch();
    row->addLayout(middle);

    auto* padGrid = new QGridLayout;
    padGrid->setSpacing(8);
    for (const auto& pad : panel.pads()) {
        auto* made = new VirtualPad(pad, play);
        pads_.push_back(made);
        // The panel's pads are "PAD 1" .. "PAD 16": PAD 1 at the bottom left, PAD 16 top right.
        const int number = padNumber(pad.name);
        padsByNumber_[number] = made;
        const int index = number - 1;
        // Grid rows count from the top but pads from the bottom, hence the subtraction: PAD 6 has
        // index 5 and goes to row 2, column 1.
        padGrid->addWidget(made, padColumns - 1 - index / padColumns, index % padColumns);
    }
    auto* right = new QVBoxLayout;
    right->addLayout(padGrid);
    right->addStretch();
    row->addLayout(right);
}

void VirtualTouchWindow::showLights(const TouchLights& lights) {
    for (VirtualPad* pad : pads_) {
        pad->setColour(lightColour(TouchPanel::colour(lights, pad->pad())));
    }
    for (VirtualButton* button : buttons_) {
        button->setLedLevel(TouchPanel::ledLevel(lights, button->button().control));
    }
}

void VirtualTouchWindow::keyPressEvent(QKeyEvent* event) {
    const auto key = padKeys.find(event->key());
    // A key without a pad number and a number without a pad on this panel both end up as end(), so
    // one test covers them.
    const auto pad = key == padKeys.end() ? padsByNumber_.end() : padsByNumber_.find(key->second);
    // Keys with Ctrl, Alt or Meta are left to the app's shortcuts.
    if (pad == padsByNumber_.end() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A held key repeats, and two physical keys can share a code, such as 1 on the keypad; neither
    // strikes the pad again, though the event is still accepted.
    if (!event->isAutoRepeat() && !keysHeld_.contains(event->key())) {
        keysHeld_[event->key()] = pad->second;
        pad->second->press(keyVelocity);
    }
    event->accept();
}

void VirtualTouchWindow::keyReleaseEvent(QKeyEvent* event) {
    // Looked up by what was struck, not by modifiers, so a pad is still released if Ctrl went down
    // after its key.
    const auto held = keysHeld_.find(event->key());
    if (held == keysHeld_.end()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    // Auto-repeat can deliver releases while the key is still down; those must not let the pad go.
    if (!event->isAutoRepeat()) {
        held->second->release();
        keysHeld_.erase(held);
    }
    event->accept();
}

void VirtualTouchWindow::focusOutEvent(QFocusEvent* event) {
    // The key's release goes elsewhere now; letting the pads go here keeps none sounding.
    for (const auto& [key, pad] : keysHeld_) {
        pad->release();
    }
    // A release that still arrives for one of these keys now finds nothing and cannot release its
    // pad twice.
    keysHeld_.clear();
    QWidget::focusOutEvent(event);
}

void VirtualTouchWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeChanged();
}

void VirtualTouchWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChanged();
}

void VirtualTouchWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChanged();
}

void VirtualTouchWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    placeChanged();
}

void VirtualTouchWindow::placeChanged() {
    // The callback is empty until someone sets it, and calling an empty std::function throws.
    if (onPlaceChanged) {
        onPlaceChanged();
    }
}

} // namespace ostrel
