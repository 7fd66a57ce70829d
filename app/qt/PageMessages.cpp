/*
 * Builds the script that gives a page its WebKit-style message handler, and passes what comes back
 * over QWebChannel to a C++ callback. The script turns a body into JSON text; post() receives it
 * with the handler's name and hands both on, without parsing the JSON.
 */
#include "app/qt/PageMessages.h"

#include <QFile>

namespace ostrel {

namespace {

// A body JSON cannot write (a cycle, a BigInt) is dropped here; whether a written one is an
// object or array worth logging is the app's rule.
constexpr const char* handlerScript = R"JS(
(() => {
    const held = [];
    let target = null;
    new QWebChannel(qt.webChannelTransport, (channel) => {
        target = channel.objects.%1;
        for (const [name, text] of held.splice(0)) {
            target.post(name, text);
        }
    });
    const name = %2;
    const handler = {
        postMessage(body) {
            let text;
            try {
                text = JSON.stringify(body);
            } catch (error) {
                return;
            }
            if (typeof text !== "string") {
                return;
            }
            if (target) {
                target.post(name, text);
            } else {
                held.push([name, text]);
            }
        },
    };
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    window.webkit.messageHandlers[name] = handler;
})();
)JS";

} // namespace

PageMessages::PageMessages(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

QString PageMessages::userScript(const QString& name) {
    QFile client(":/qtwebchannel/qwebchannel.js");
    client.open(QIODevice::ReadOnly);
    QString quoted = name;
    // Backslashes go first; the other way round, the one added before a quote would be doubled and
    // the string would end early.
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    // The client leads because the script calls QWebChannel as it runs. The two-argument arg()
    // fills both places in one pass, so a %1 inside the name stays as it is.
    return QString::fromUtf8(client.readAll()) +
           QString::fromUtf8(handlerScript).arg(channelName, "\"" + quoted + "\"");
}

void PageMessages::post(const QString& name, const QString& bodyJSON) {
    handler_(name.toStdString(), bodyJSON.toStdString());
}

} // namespace ostrel
