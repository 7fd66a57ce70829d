#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace ostrel {

// The largest configuration or settings file read: far above any real one, and a file that is
// not one (a link to a device, a log written in its place) cannot fill the memory.
inline constexpr std::size_t configFileLimit = 4 * 1024 * 1024;

// Why a file was not read. Missing or unreadable reads as "cannot read " + path.
struct FileReadError {
    enum class Kind { unreadable, notRegular, tooLarge };
    Kind kind = Kind::unreadable;
    std::string path;
    std::size_t limit = 0;

    std::string description() const;
    bool operator==(const FileReadError&) const = default;
};

// The whole file as bytes. Only a regular file is read, and none above `limit` bytes; it is
// opened without waiting, so a FIFO or a device put in its place can neither hang nor flood the
// reader.
std::expected<std::string, FileReadError> readFileText(const std::string& path,
                                                       std::size_t limit = configFileLimit);

} // namespace ostrel
