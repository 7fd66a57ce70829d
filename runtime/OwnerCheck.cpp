#include "runtime/OwnerCheck.h"

#include "config/Utf8.h"
#include "platform/Settings.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace ostrel {

namespace {

// The maker's own MPC Touch software has no fixed names here; users who run it set them.
constexpr const char* pluginBundleIDKey = "ownerPluginBundleID";
constexpr const char* appBundleIDKey = "ownerAppBundleID";
constexpr const char* appExecutableKey = "ownerAppExecutable";

// Linux appends this to the link of a process whose executable was deleted or replaced (as an
// upgrade does); the program still runs under its old name.
constexpr std::string_view deletedSuffix = " (deleted)";

std::optional<pid_t> processID(std::string_view entry) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (error != std::errc() || end != entry.data() + entry.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The executable's file name, or absent when the link cannot be read (kernel threads, other
// users' processes, a process that just ended).
std::optional<std::string> executableName(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    std::string path = std::filesystem::read_symlink(link, error).string();
    if (error || path.empty()) {
        return std::nullopt;
    }
    if (path.ends_with(deletedSuffix)) {
        path.resize(path.size() - deletedSuffix.size());
    }
    const auto slash = path.rfind('/');
    return replaceInvalidUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The first line of a small /proc file, or empty when it cannot be read.
std::string procText(pid_t pid, const char* file, char end) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::string text;
    std::getline(in, text, end);
    return replaceInvalidUtf8(text);
}

std::string withoutExe(std::string name) {
    if (name.ends_with(".exe") || name.ends_with(".EXE")) {
        name.resize(name.size() - 4);
    }
    return name;
}

bool listed(const std::vector<std::string>& entries, const std::string& value) {
    // An unset setting is an empty entry, which must not match a process without a name.
    return !value.empty() && std::find(entries.begin(), entries.end(), value) != entries.end();
}

} // namespace

std::vector<std::string> OwnerCheck::bundleIDs() {
    const Settings settings = Settings::load();
    return {settings.string(pluginBundleIDKey).value_or(""),
            settings.string(appBundleIDKey).value_or(""), "com.elf-audio.koala-mac",
            "com.akaipro.mpc"};
}

std::vector<std::string> OwnerCheck::executableNames() {
    const Settings settings = Settings::load();
    return {"MPC Touch", settings.string(appExecutableKey).value_or(""), "koala", "MPC",
            "MPCHeadless"};
}

std::vector<RunningProcess> OwnerCheck::liveProcesses() {
    // Linux has no bundle identifiers, so the process list is the only pass.
    std::vector<RunningProcess> processes;
    const pid_t own = ::getpid();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        auto pid = processID(it->path().filename().native());
        if (!pid || *pid == own) {
            continue;
        }
        if (auto name = executableName(*pid)) {
            auto others =
                aliases(*name, procText(*pid, "comm", '\n'), procText(*pid, "cmdline", '\0'));
            processes.push_back({std::nullopt, std::move(*name), std::move(others)});
        }
    }
    return processes;
}

std::vector<std::string> OwnerCheck::aliases(const std::string& name, const std::string& command,
                                             const std::string& firstArgument) {
    const auto separator = firstArgument.find_last_of("/\\");
    const std::string argumentName =
        separator == std::string::npos ? firstArgument : firstArgument.substr(separator + 1);
    std::vector<std::string> found;
    for (std::string candidate : {withoutExe(command), withoutExe(argumentName)}) {
        if (!candidate.empty() && candidate != name &&
            std::find(found.begin(), found.end(), candidate) == found.end()) {
            found.push_back(std::move(candidate));
        }
    }
    return found;
}

std::vector<std::string> OwnerCheck::conflicts(const std::vector<RunningProcess>& processes) {
    const std::vector<std::string> ids = bundleIDs();
    const std::vector<std::string> names = executableNames();
    std::vector<std::string> found;
    for (const RunningProcess& process : processes) {
        if (process.bundleID && listed(ids, *process.bundleID)) {
            found.push_back(process.name + " (" + *process.bundleID + ")");
        } else if (listed(names, process.name)) {
            found.push_back(process.name + " (process)");
        } else {
            for (const std::string& alias : process.aliases) {
                if (listed(names, alias)) {
                    found.push_back(alias + " (process)");
                    break;
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace ostrel
