#pragma once

#include "virtualtouch/TouchPanel.h"

#include <QWidget>

#include <functional>

namespace ostrel {

// One button of the virtual Touch under its profile name, with a small lamp for its LED when it
// has one: dark when off, dim at level 1, bright from level 2 up.
class VirtualButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int ledLevel READ ledLevel)

public:
    VirtualButton(TouchPanel::Button button, std::function<void(const TouchMessage&)> play);

    const TouchPanel::Button& button() const { return button_; }
    int ledLevel() const { return ledLevel_; }
    void setLedLevel(int level);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TouchPanel::Button button_;
    std::function<void(const TouchMessage&)> play_;
    int ledLevel_ = 0;
    bool held_ = false;
};

} // namespace ostrel
