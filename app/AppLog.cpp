/*
 * Appends timestamped lines to the app's log file, opening it afresh for each one, and picks the
 * folder it lives in.
 */
#include "app/AppLog.h"

#include "platform/PrivateFiles.h"
#include "platform/UserPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace ostrel {

AppLog::AppLog(std::string folder, bool enabled, WallClock now)
    : folder_(std::move(folder)), enabled_(enabled), now_(std::move(now)) {}

std::string AppLog::folderFor(const ResolvedRoot& root) {
    return root.installed ? userStateDirectory() + "/ostrel" : root.path + "/out";
}

void AppLog::note(const std::string& text) const {
    if (!enabled_) {
        return;
    }
    makePrivateFolders(folder_);
    const std::string line = "[" + logTimestamp(now_()) + "] " + text + "\n";
    // Appending, the whole line in one write; the log says what the user did, so it is theirs
    // alone.
    const int fd = openPrivateFile(path(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

std::string logTimestamp(std::chrono::system_clock::time_point time) {
    // Rounded down first, as to_time_t may round either way: 09:03:07.9 is logged as 09:03:07.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The text takes 25 characters and its terminator; strftime leaves the buffer unspecified when
    // the result does not fit.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

} // namespace ostrel
