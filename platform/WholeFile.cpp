/*
 * Builds the new content under a temporary name and touches the target only through the final
 * rename, so a failure at any step leaves the old file as it was.
 */
#include "platform/WholeFile.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // If 4 of 10 bytes were taken, the next pass offers the remaining 6.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::expected<void, int> replaceFileWhole(const std::string& path, std::string_view text,
                                          mode_t mode) {
    const std::filesystem::path target(path);
    // A bare name like "a.json" has no parent, so "." stands in; rename needs both names on one
    // file system.
    const std::filesystem::path folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // Fills in the X's in place, so `temporary` then holds the name that rename and unlink use.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    // The chain stops at the first failure, so errno below is that step's.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // The rename itself lives in the folder's entry, which needs its own flush to survive a crash.
    if (const int entry = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); entry >= 0) {
        ::fsync(entry);
        ::close(entry);
    }
    return {};
}

} // namespace ostrel
