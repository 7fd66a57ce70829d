#include "app/qt/WebTouchPage.h"

#include "app/App.h"
#include "app/qt/DesktopGeometry.h"
#include "app/qt/PageMessages.h"

#include <QLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace ostrel {

namespace {

// runJavaScript gives a script's value but not its exception, so the script reports its own: its
// completion value is null when it ran and the error's text when it threw.
QString reportingErrors(const std::string& script) {
    return "try { " + QString::fromStdString(script) + "; null } catch (error) { String(error) }";
}

} // namespace

WebTouchPage::WebTouchPage(QWidget& window, PageEvents events) {
    auto* view = new QWebEngineView(&window);
    view_ = view;
    // The default profile keeps nothing on disk, so the page leaves no trace in the user's files.
    QWebEnginePage* page = view->page();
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
