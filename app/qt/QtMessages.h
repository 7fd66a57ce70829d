#pragma once

#include "platform/MessageRouter.h"

#include <QString>
#include <QtGlobal>

#include <string>

namespace ostrel {

// Qt's own messages, the web engine's above all (its start-up report of GL and Chromium
// parameters, a sandbox warning, GPU hiccups), would go to the terminal the app was started from,
// where a user can do nothing with them. While a route is held they go to its log instead, a few
// at a time as the audio libraries' messages do; a fatal one, which ends the app, also goes to
// standard error, so that the terminal still says why. Qt has one handler per process: the
// latest route wins, and dropping it gives the handler back to the one it replaced.
class QtMessages {
public:
    using Log = MessageRouter::Log;
    using Route = MessageRouter::Route;

    [[nodiscard]] static Route routeTo(Log log);
    [[nodiscard]] static Route routeTo(Log log, BurstLimit::Limits limits);

    // One message as one log line: "QT <category>: <text>" ("QT <text>" in Qt's default
    // category), its lines trimmed and joined with "; ", blank ones dropped
    // ("QT qt.webenginecontext: GL Type: desktop; Surface Type: OpenGL; …").
    static std::string logLine(const char* category, const QString& text);
};

} // namespace ostrel
