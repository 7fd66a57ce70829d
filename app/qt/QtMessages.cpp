#include "app/qt/QtMessages.h"

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <utility>

namespace ostrel {

namespace {

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

// The handler Qt had before the first route, given back when the route in force goes.
QtMessageHandler replaced = nullptr;

// Never destroyed: Qt may still report from its own threads while the statics are torn down.
MessageRouter& router() {
    static MessageRouter* const instance = new MessageRouter({
        [](int leftOut) { return "QT " + std::to_string(leftOut) + " more Qt messages not shown"; },
        [] {
            const QtMessageHandler previous = qInstallMessageHandler(handle);
            if (previous != handle) {
                replaced = previous;
            }
        },
        [] { qInstallMessageHandler(std::exchange(replaced, nullptr)); },
    });
    return *instance;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::string line = QtMessages::logLine(context.category, text);
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "ostrel: %s\n", line.c_str());
    }
    // A fatal message ends the app: it is logged past the limit.
    router().deliver(std::move(line), type == QtFatalMsg);
}

} // namespace

std::string QtMessages::logLine(const char* category, const QString& text) {
    QStringList lines;
    for (const QString& each : text.split('\n')) {
        if (const QString trimmed = each.trimmed(); !trimmed.isEmpty()) {
            lines.append(trimmed);
        }
    }
    // Messages of Qt's default category (qWarning() and the like) have only their text.
    const bool named =
        category != nullptr && *category != '\0' && std::strcmp(category, "default") != 0;
    return "QT " + (named ? std::string(category) + ": " : std::string()) +
           lines.join("; ").toStdString();
}

QtMessages::Route QtMessages::routeTo(Log log) {
    return routeTo(std::move(log), BurstLimit::Limits{});
}

QtMessages::Route QtMessages::routeTo(Log log, BurstLimit::Limits limits) {
    return router().routeTo(std::move(log), limits);
}

} // namespace ostrel
