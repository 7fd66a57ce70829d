#include "app/qt/QtMessages.h"

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

struct Router {
    std::mutex mutex;
    unsigned long lastId = 0;
    unsigned long currentId = 0;
    QtMessages::Log log;
    BurstLimit limit;
    QtMessageHandler replaced = nullptr;
};

// Never destroyed: Qt may still report from its own threads while the statics are torn down.
Router& router() {
    static Router* const instance = new Router;
    return *instance;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::string line = QtMessages::logLine(context.category, text);
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "ostrel: %s\n", line.c_str());
    }
    auto& r = router();
    QtMessages::Log log;
    std::string note;
    {
        std::lock_guard lock(r.mutex);
        if (!r.log) {
            return;
        }
        const BurstLimit::Verdict verdict = r.limit.admit();
        if (verdict.leftOut > 0) {
            note = "QT " + std::to_string(verdict.leftOut) + " more Qt messages not shown";
        }
        if (!verdict.shown && type != QtFatalMsg) {
            line.clear();
        }
        log = r.log;
    }
    // Outside the lock: a message may come from any of Qt's threads, and the log takes its time.
    if (!note.empty()) {
        log(note);
    }
    if (!line.empty()) {
        log(line);
    }
}

void release(unsigned long id) {
    auto& r = router();
    std::lock_guard lock(r.mutex);
    if (id == 0 || id != r.currentId) {
        return; // a later route has taken over
    }
    r.currentId = 0;
    r.log = nullptr;
    qInstallMessageHandler(std::exchange(r.replaced, nullptr));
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
    auto& r = router();
    std::lock_guard lock(r.mutex);
    const QtMessageHandler previous = qInstallMessageHandler(handle);
    if (r.currentId == 0) {
        r.replaced = previous;
    }
    r.currentId = ++r.lastId;
    r.log = std::move(log);
    r.limit = BurstLimit(limits);
    return Route(r.currentId);
}

QtMessages::Route::Route(Route&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

QtMessages::Route& QtMessages::Route::operator=(Route&& other) noexcept {
    if (this != &other) {
        release(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

QtMessages::Route::~Route() {
    release(id_);
}

} // namespace ostrel
