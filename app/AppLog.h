#pragma once

#include "app/RootResolution.h"

#include <chrono>
#include <functional>
#include <string>

namespace ostrel {

// The app's only log: app.log in its folder, one "[timestamp] text" line at a time. The file
// is opened and closed for every line, so a line is on disk as soon as it is noted and another
// program may move the file away at any time. Without a repository nothing is written at all.
// Failures are silent: the log must never stop the app.
class AppLog {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Writes into `folder` when `enabled` (a repository that holds the emulator was found).
    AppLog(
        std::string folder, bool enabled,
        WallClock now = [] { return std::chrono::system_clock::now(); });

    // out/ under the repository; for the installed data folder, which the user cannot write to,
    // ostrel/ under the user's state folder.
    static std::string folderFor(const ResolvedRoot& root);

    void note(const std::string& text) const;

    // The file written to, enabled or not.
    std::string path() const { return folder_ + "/app.log"; }

private:
    std::string folder_;
    bool enabled_;
    WallClock now_;
};

// "2024-05-01 09:03:07 +0000": the time in UTC, to the second.
std::string logTimestamp(std::chrono::system_clock::time_point time);

} // namespace ostrel
