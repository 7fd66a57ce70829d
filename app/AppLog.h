#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ostrel {

// The app's only log: out/app.log under the repository root, one "[timestamp] text" line at a
// time. The file is opened and closed for every line, so a line is on disk as soon as it is
// noted and another program may move the file away at any time. Without a repository nothing is
// written at all. Failures are silent: the log must never stop the app.
class AppLog {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // `found` is whether `root` is a repository that holds the emulator.
    AppLog(
        std::string root, bool found,
        WallClock now = [] { return std::chrono::system_clock::now(); });

    void note(const std::string& text) const;

    // The file written to, found or not.
    std::string path() const { return root_ + "/out/app.log"; }

private:
    std::string root_;
    bool found_;
    WallClock now_;
};

// "2024-05-01 09:03:07 +0000": the time in UTC, to the second.
std::string logTimestamp(std::chrono::system_clock::time_point time);

} // namespace ostrel
