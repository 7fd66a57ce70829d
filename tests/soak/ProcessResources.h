#pragma once

#include <string>

namespace ostrel::soak {

// What this process holds: what grows over an evening when something leaks.
struct ProcessResources {
    long residentKb = 0;
    int descriptors = 0;
    int threads = 0;

    // "rss 41.2 MB, 23 descriptors, 12 threads"
    std::string describe() const;
};

ProcessResources currentResources();

} // namespace ostrel::soak
