#pragma once

#include "app/TouchSurface.h"
#include "app/qt/DesktopGeometry.h"
#include "app/qt/WebTouchPage.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace ostrel {

// The borderless window on the Touch display: above every other window, black, first with the
// start-up splash, later holding the page. Closing only hides it; it is deleted with this object.
class WidgetTouchWindow : public TouchWindow {
public:
    static constexpr const char* title = "Ostrel \u00B7 Controller";
    static constexpr const char* splashText = "OSTREL\nStarting controller and Sample\u2026";

    using Displays = std::function<std::vector<Display>()>;

    // `displays` lists the displays the window may be on; a display lying inside another (the
    // virtual Touch's, inside a screen) is the one named while the window is on it.
    explicit WidgetTouchWindow(PageEvents events, Displays displays = screenDisplays);
    ~WidgetTouchWindow() override;
    WidgetTouchWindow(const WidgetTouchWindow&) = delete;
    WidgetTouchWindow& operator=(const WidgetTouchWindow&) = delete;

    void setFrame(const Rect& frame) override;
    void orderOut() override;
    void makeKeyAndFront() override;
    bool isVisible() override;
    Rect frame() override;
    std::optional<std::string> displayName() override;
    std::shared_ptr<TouchPage> showWebView() override;
    void close() override;

    QWidget* widget() const { return widget_; }

private:
    PageEvents events_;
    Displays displays_;
    QWidget* widget_; // deleted with this object
};

} // namespace ostrel
