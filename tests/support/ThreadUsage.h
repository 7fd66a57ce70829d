#pragma once

// What a process's threads have spent so far, read from /proc: for measurements of what a program
// costs while it idles.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::testing {

// One thread's CPU time and context switches (each wake-up is one) so far.
struct ThreadUsage {
    std::string name;
    double cpuSeconds = 0;
    std::int64_t switches = 0;
};

inline std::string firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The fields of a /proc stat file after the program's name (which may hold blanks): the state is
// the first.
inline std::vector<std::string> statFields(const std::filesystem::path& path) {
    const std::string stat = firstLine(path);
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream words(stat.substr(close + 1));
    for (std::string word; words >> word;) {
        fields.push_back(word);
    }
    return fields;
}

// Every thread of the process, by "pid/tid"; none once it has gone.
inline std::map<std::string, ThreadUsage> threadsOf(pid_t pid) {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<std::string, ThreadUsage> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        ThreadUsage usage;
        usage.name = firstLine(task.path() / "comm");
        // utime and stime, in clock ticks, are the 12th and 13th fields after the name.
        const auto fields = statFields(task.path() / "stat");
        if (fields.size() < 13) {
            continue;
        }
        usage.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                usage.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
        threads[std::to_string(pid) + "/" + task.path().filename().string()] = usage;
    }
    return threads;
}

} // namespace ostrel::testing
