#include "app/qt/WidgetTouchWindow.h"

#include "app/qt/DesktopGeometry.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace ostrel {

namespace {

// The window's content until the page replaces it: the splash text placed from the window's
// size, keeping its place in the middle as the window is resized.
class TouchWidget : public QWidget {
public:
    TouchWidget()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setWindowTitle(WidgetTouchWindow::title);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Qt::black);
        colours.setColor(QPalette::WindowText, Qt::white);
        setPalette(colours);
        setAutoFillBackground(true);

        splash_ = new QLabel(WidgetTouchWindow::splashText, this);
        splash_->setObjectName("splash");
        splash_->setWordWrap(true);
        splash_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont font = splash_->font();
        font.setPointSize(30);
        font.setWeight(QFont::DemiBold);
        splash_->setFont(font);
    }

    void removeSplash() {
        delete splash_;
        splash_ = nullptr;
    }

    // Full screen on `screen` from now on, or, with none, placed where set.
    void showFullScreenOn(QScreen* screen) {
        fullScreenOn_ = screen;
        if (screen) {
            winId(); // the native window, to be given its screen
            windowHandle()->setScreen(screen);
            showFullScreen();
        }
    }

protected:
    // The web view draws with OpenGL, for which Qt makes the native window anew; under Wayland
    // the new one is no longer full screen on its display, so it is asked again.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WinIdChange && fullScreenOn_) {
            QTimer::singleShot(0, this, [this] {
                if (fullScreenOn_ && isFullScreen()) {
                    windowHandle()->setScreen(fullScreenOn_);
                    setWindowState(Qt::WindowNoState);
                    showFullScreen();
                }
            });
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (splash_) {
            // 40 from the left, 100 high, its bottom edge at half the window's height.
            splash_->setGeometry(40, height() / 2 - 100, width() - 80, 100);
        }
    }

private:
    QLabel* splash_ = nullptr;
    QPointer<QScreen> fullScreenOn_;
};

// The screen whose whole area the frame is, if any.
QScreen* screenCovered(const QRect& geometry) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry() == geometry) {
            return screen;
        }
    }
    return nullptr;
}

} // namespace

WidgetTouchWindow::WidgetTouchWindow(PageEvents events, Displays displays)
    : events_(std::move(events)), displays_(std::move(displays)), widget_(new TouchWidget) {}

WidgetTouchWindow::~WidgetTouchWindow() {
    // Later, from the event loop: this may be dropped while one of the window's own signals runs.
    widget_->deleteLater();
}

void WidgetTouchWindow::setFrame(const Rect& frame) {
    const QRect geometry = desktopFrame(frame);
    widget_->setGeometry(geometry);
    // Under Wayland a client cannot place its own window; full screen on the display's screen is
    // what Wayland and X11 both honour. A frame that is no whole display is placed as it is.
    auto* touch = static_cast<TouchWidget*>(widget_);
    if (QScreen* screen = screenCovered(geometry)) {
        touch->showFullScreenOn(screen);
    } else {
        touch->showFullScreenOn(nullptr);
        widget_->setWindowState(Qt::WindowNoState);
        widget_->setGeometry(geometry);
        widget_->show();
    }
    widget_->raise();
    widget_->update();
}

void WidgetTouchWindow::orderOut() {
    widget_->hide();
}

void WidgetTouchWindow::makeKeyAndFront() {
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

bool WidgetTouchWindow::isVisible() {
    return widget_->isVisible();
}

Rect WidgetTouchWindow::frame() {
    return globalFrame(widget_->geometry());
}

std::optional<std::string> WidgetTouchWindow::displayName() {
    if (!widget_->isVisible()) {
        return std::nullopt;
    }
    const QPoint centre = widget_->geometry().center();
    std::optional<std::string> name;
    double smallest = 0;
    for (const Display& display : displays_()) {
        const QRect frame = desktopFrame(display.frame);
        const double area = display.frame.width * display.frame.height;
        if (frame.contains(centre) && (!name || area < smallest)) {
            name = display.name;
            smallest = area;
        }
    }
    return name;
}

std::shared_ptr<TouchPage> WidgetTouchWindow::showWebView() {
    static_cast<TouchWidget*>(widget_)->removeSplash();
    return std::make_shared<WebTouchPage>(*widget_, events_);
}

void WidgetTouchWindow::close() {
    widget_->close();
}

} // namespace ostrel
