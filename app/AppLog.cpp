/*
 * Picks the log folder and appends timestamped lines to the log file in it, creating the folder on
 * demand.
 */
#include "app/AppLog.h"

#include "platform/UserPaths.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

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
    // The error is ignored on purpose: an existing folder is fine, and if none could be made,
    // fopen fails and the line is dropped.
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::string line = "[" + logTimestamp(now_()) + "] " + text + "\n";
    // Append mode creates the file when it is missing and writes at its end.
    if (std::FILE* file = std::fopen(path().c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

std::string logTimestamp(std::chrono::system_clock::time_point time) {
    // Floored explicitly so that fractions go down before 1970 too: -0.5 s becomes -1, not 0.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    // The offset is literal text, correct because gmtime_r gives UTC. The result has 25 characters
    // and fits the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

} // namespace ostrel
