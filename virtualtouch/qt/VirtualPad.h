#pragma once

#include "virtualtouch/TouchPanel.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace ostrel {

// One pad of the virtual Touch, drawn in the colour the bridge last gave it. A click strikes it
// harder the nearer the top it lands, moving while held presses it as hard as that spot would,
// and letting go releases it.
class VirtualPad : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour)

public:
    VirtualPad(TouchPanel::Pad pad, std::function<void(const TouchMessage&)> play);

    const TouchPanel::Pad& pad() const { return pad_; }
    // The colour as lit; an unlit pad reads black (and is drawn dark grey so it stays visible).
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour);

    // Strikes and releases the pad as if it were clicked; the window plays its keys with them.
    void press(int velocity);
    void release();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // 127 at the top edge down to 1 at the bottom, clamped to the pad.
    int strength(int y) const;

    TouchPanel::Pad pad_;
    std::function<void(const TouchMessage&)> play_;
    QColor colour_{Qt::black};
    bool held_ = false;
    std::optional<int> pressure_; // the last pressure sent while held
};

} // namespace ostrel
