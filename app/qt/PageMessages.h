#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace ostrel {

// Where the page's script messages arrive. The page posts them the WebKit way,
// window.webkit.messageHandlers.<name>.postMessage(body); userScript() defines that object over
// QWebChannel, which reaches post() with the body as JSON text, so a page written for WebKit needs
// no change.
class PageMessages : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const std::string& name, const std::string& bodyJSON)>;

    // The name the page's channel knows this object by.
    static constexpr const char* channelName = "ostrel";

    PageMessages(Handler handler, QObject* parent);

    // Run in the page before its own scripts: the channel's client and a message handler under
    // `name`. Messages posted before the channel is up are held and sent once it is.
    static QString userScript(const QString& name);

    Q_INVOKABLE void post(const QString& name, const QString& bodyJSON);

private:
    Handler handler_;
};

} // namespace ostrel
