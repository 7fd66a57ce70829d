#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// How many captures a folder of them keeps: the newest, at most `files` of them and `bytes` in
// all, whichever is less. Recording every start would otherwise fill the disk over the months.
struct CaptureKeeping {
    static constexpr std::size_t defaultFiles = 100;
    static constexpr std::uintmax_t defaultMiB = 1024;

    std::size_t files = defaultFiles;
    std::uintmax_t bytes = defaultMiB * 1024 * 1024;
};

// Removes the oldest captures (regular `*.replay` files, oldest by name, which is their date and
// time) until one more capture fits the keeping: fewer than `files` are left, and at most `bytes`.
// Anything else in the folder is left alone. The paths removed, oldest first.
std::vector<std::string> makeRoomForACapture(const std::string& folder, CaptureKeeping keeping);

} // namespace ostrel
