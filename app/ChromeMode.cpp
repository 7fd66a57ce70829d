/*
 * Finds an installed browser program by walking a PATH-style list, and builds the command line
 * that opens the touch page as an app window on the Touch display.
 */
#include "app/ChromeMode.h"

#include <filesystem>
#include <unistd.h>

namespace ostrel {

namespace {

// The error overload keeps a missing path from throwing, and the regular-file test rules out
// folders, which usually have the execute bit too.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// The order of `programs` outranks the order of folders: the first program wins even from the last
// folder.
std::optional<std::string> ChromeMode::find(std::string_view pathVariable) {
    for (const char* program : programs) {
        std::size_t start = 0;
        // Using <= lets an empty or trailing entry count: "/a:" tries "/a", then ".".
        while (start <= pathVariable.size()) {
            std::size_t end = pathVariable.find(':', start);
            if (end == std::string_view::npos) {
                end = pathVariable.size();
            }
            // An empty entry is the current folder, as the shell reads PATH.
            std::string_view folder = pathVariable.substr(start, end - start);
            std::filesystem::path candidate =
                std::filesystem::path(folder.empty() ? "." : std::string(folder)) / program;
            if (isExecutableFile(candidate)) {
                return candidate.string();
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

// Frames measure y upwards while the window position counts down from the primary's top: with
// primary maxY 1080 and touch maxY 400, y is 680. The process ID gives each run its own profile
// folder.
std::vector<std::string> ChromeMode::arguments(std::string temporaryDirectory, pid_t processID,
                                               const Rect& touch, const Rect& primary) {
    if (!temporaryDirectory.ends_with('/')) {
        temporaryDirectory += '/';
    }
    return {
        "--user-data-dir=" + temporaryDirectory + "ostrel-chrome-" + std::to_string(processID),
        std::string("--app=") + pageURL,
        "--window-position=" + truncatedText(touch.minX()) + "," +
            truncatedText(primary.maxY() - touch.maxY()),
        "--window-size=" + truncatedText(touch.width) + "," + truncatedText(touch.height),
    };
}

} // namespace ostrel
