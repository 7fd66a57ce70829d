#pragma once

#include "app/TouchSurface.h"

#include <QPointer>

#include <functional>
#include <string>

class QWebChannel;
class QWebEngineView;
class QWidget;

namespace ostrel {

class PageMessages;

// What the page reports, handed on to the App as they happen (main thread).
struct PageEvents {
    std::function<void()> loaded;
    std::function<void(const std::string& description)> failed;
    std::function<void()> processStopped;
    std::function<void(const std::string& name, const std::string& bodyJSON)> message;
};

// Where the page's own data (local storage, IndexedDB, cookies) is kept between runs:
// $XDG_DATA_HOME/ostrel/web.
std::string pageDataDirectory();

// The Touch page in a QWebEngineView filling its window. The window owns the view; once it is
// gone every call here does nothing.
class WebTouchPage : public TouchPage {
public:
    WebTouchPage(QWidget& window, PageEvents events);

    void load(const std::string& url) override;
    void focus() override;
    void evaluate(const std::string& script, ScriptDone done) override;
    void removeDiagnosticsHandler() override;
    Size size() override;
    std::optional<Rect> visibleWindowFrame() override;

    QWebEngineView* view() const;

private:
    QPointer<QWebEngineView> view_;
    QPointer<QWebChannel> channel_;
    QPointer<PageMessages> messages_;
};

} // namespace ostrel
