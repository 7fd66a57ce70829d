#include "app/qt/WebTouchPage.h"

#include "app/App.h"
#include "app/qt/DesktopGeometry.h"
#include "app/qt/PageMessages.h"

#include "platform/UserPaths.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

namespace ostrel {

namespace {

// runJavaScript gives a script's value but not its exception, so the script reports its own: its
// completion value is null when it ran and the error's text when it threw.
QString reportingErrors(const std::string& script) {
    return "try { " + QString::fromStdString(script) + "; null } catch (error) { String(error) }";
}

// The page is laid out for the Touch's 1280x800 display. On that display it is shown as it is;
// in a smaller place (the virtual Touch's display area) it is zoomed out to fit whole, with
// clicks following the zoom.
class ZoomToFit : public QObject {
public:
    static constexpr double pageWidth = 1280;
    static constexpr double pageHeight = 800;
    static constexpr double smallestZoom = 0.25; // the least the web view allows

    explicit ZoomToFit(QWebEngineView& view) : QObject(&view), view_(view) {
        view.installEventFilter(this);
        QObject::connect(view.page(), &QWebEnginePage::loadFinished, this, [this] { fit(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &view_ && event->type() == QEvent::Resize) {
            fit();
        }
        return false;
    }

private:
    void fit() {
        const double zoom = std::min({1.0, view_.width() / pageWidth, view_.height() / pageHeight});
        view_.setZoomFactor(std::max(smallestZoom, zoom));
    }

    QWebEngineView& view_;
};

// The emulator's page keeps its own settings in local storage, IndexedDB and cookies: a profile
// on disk, under the user's data folder, keeps them from one Start and one launch to the next.
// One for the whole run, ended with the application, after every view.
QWebEngineProfile* pageProfile() {
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile("ostrel", QCoreApplication::instance());
        made->setPersistentStoragePath(QString::fromStdString(pageDataDirectory()));
        made->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        return made;
    }();
    return profile;
}

} // namespace

std::string pageDataDirectory() {
    return userDataDirectory() + "/ostrel/web";
}

WebTouchPage::WebTouchPage(QWidget& window, PageEvents events) {
    auto* view = new QWebEngineView(&window);
    view_ = view;
    auto* page = new QWebEnginePage(pageProfile(), view);
    view->setPage(page);
    // The page starts its audio by itself, with nobody to tap first.
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

    auto message = events.message;
    messages_ = new PageMessages(std::move(message), view);
    channel_ = new QWebChannel(view);
    channel_->registerObject(PageMessages::channelName, messages_);
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);
    QWebEngineScript handler;
    handler.setName("ostrel-message-handlers");
    handler.setSourceCode(PageMessages::userScript(App::diagnosticsMessage));
    handler.setInjectionPoint(QWebEngineScript::DocumentCreation);
    handler.setWorldId(QWebEngineScript::MainWorld);
    handler.setRunsOnSubFrames(false);
    page->scripts().insert(handler);

    QObject::connect(page, &QWebEnginePage::loadingChanged, view,
                     [events](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                             events.loaded();
                         } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                             events.failed(info.errorString().toStdString());
                         }
                     });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                     [events] { events.processStopped(); });

    // Replaces the splash: the view alone fills the window and follows its size.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    new ZoomToFit(*view);
    view->show();
}

QWebEngineView* WebTouchPage::view() const {
    return view_;
}

void WebTouchPage::load(const std::string& url) {
    if (view_) {
        view_->load(QUrl(QString::fromStdString(url)));
    }
}

void WebTouchPage::focus() {
    if (view_) {
        view_->setFocus();
    }
}

void WebTouchPage::evaluate(const std::string& script, ScriptDone done) {
    if (!view_) {
        return;
    }
    if (!done) {
        view_->page()->runJavaScript(QString::fromStdString(script));
        return;
    }
    view_->page()->runJavaScript(reportingErrors(script), [done](const QVariant& result) {
        if (result.typeId() == QMetaType::QString) {
            done(result.toString().toStdString());
        } else {
            done(std::nullopt);
        }
    });
}

void WebTouchPage::removeDiagnosticsHandler() {
    if (channel_ && messages_) {
        channel_->deregisterObject(messages_);
        delete messages_;
    }
}

TouchPage::Size WebTouchPage::size() {
    if (!view_) {
        return {};
    }
    return {static_cast<double>(view_->width()), static_cast<double>(view_->height())};
}

std::optional<Rect> WebTouchPage::visibleWindowFrame() {
    if (!view_ || !view_->window()->isVisible()) {
        return std::nullopt;
    }
    return globalFrame(view_->window()->geometry());
}

} // namespace ostrel
