/*
 * Reads the memory, open descriptors and threads of the calling process from Linux's /proc, so
 * that two readings taken at different times can be compared.
 */
#include "tests/soak/ProcessResources.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ostrel::soak {

namespace {

// Uses the calls that report through an error code instead of throwing: a folder that cannot be
// opened counts as 0, and a failure halfway ends the loop with the count so far.
int entriesIn(const char* folder) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

} // namespace

std::string ProcessResources::describe() const {
    char text[96];
    // The kernel gives kilobytes, so 42189 prints as 41.2 MB.
    std::snprintf(text, sizeof text, "rss %.1f MB, %d descriptors, %d threads",
                  static_cast<double>(residentKb) / 1024.0, descriptors, threads);
    return text;
}

ProcessResources currentResources() {
    ProcessResources resources;
    std::ifstream status("/proc/self/status");
    std::string key;
    // Takes the first word of a line and skips the rest until the key matches. If no line has it,
    // residentKb stays 0.
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> resources.residentKb;
            break;
        }
        status.ignore(4096, '\n');
    }
    // The directory iterator's own descriptor is counted too; it is there every time.
    resources.descriptors = entriesIn("/proc/self/fd");
    resources.threads = entriesIn("/proc/self/task");
    return resources;
}

} // namespace ostrel::soak
