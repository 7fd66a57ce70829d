/*
 * Reads a whole regular file into a string under a size limit. The file is opened first and then
 * examined through its descriptor, so the checks and the reads concern the same file even if the
 * path is replaced meanwhile. Errors carry the path and limit, from which the description is built
 * later.
 */
#include "config/FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

namespace {

// "4 MiB", "64 KiB", "100 bytes".
std::string sizeText(std::size_t bytes) {
    // Only exact multiples take a larger unit, so nothing is rounded: 1572864 gives 1536 KiB, and
    // 1500 stays in bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every return path; a failed open leaves a negative number, which is
// skipped.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::string FileReadError::description() const {
    switch (kind) {
    case Kind::notRegular:
        return path + " is not a regular file";
    case Kind::tooLarge:
        return path + " is larger than " + sizeText(limit);
    case Kind::unreadable:
        break;
    }
    return "cannot read " + path;
}

std::expected<std::string, FileReadError> readFileText(const std::string& path, std::size_t limit) {
    const auto failure = [&](FileReadError::Kind kind) {
        return std::unexpected(FileReadError{kind, path, limit});
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the
    // regular-file check could reject it.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        return failure(FileReadError::Kind::unreadable);
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(FileReadError::Kind::notRegular);
    }
    // A file of exactly the limit passes.
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        return failure(FileReadError::Kind::tooLarge);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
        if (count == 0) {
            return bytes;
        }
        if (count < 0) {
            // A signal interrupted the read before any data came, so it is tried again.
            if (errno == EINTR) {
                continue;
            }
            return failure(FileReadError::Kind::unreadable);
        }
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() + static_cast<std::size_t>(count) > limit) {
            return failure(FileReadError::Kind::tooLarge);
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace ostrel
