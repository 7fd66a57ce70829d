#include "app/AppLog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace ostrel {

AppLog::AppLog(std::string root, bool found, WallClock now)
    : root_(std::move(root)), found_(found), now_(std::move(now)) {}

void AppLog::note(const std::string& text) const {
    if (!found_) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(root_ + "/out", error);
    const std::string line = "[" + logTimestamp(now_()) + "] " + text + "\n";
    // Append mode creates the file when it is missing and writes at its end.
    if (std::FILE* file = std::fopen(path().c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

std::string logTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

} // namespace ostrel
