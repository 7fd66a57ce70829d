#include "runtime/BridgeLock.h"

#include "platform/PrivateFiles.h"
#include "platform/UserPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace {

std::string systemText(int error) {
    return std::generic_category().message(error);
}

// Why the opened file cannot be the lock file, or nothing when it can: only a regular file of
// this user's own is written to.
std::optional<std::string> unsuitable(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return systemText(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return std::string("it is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        return "it belongs to user " + std::to_string(status.st_uid) + ", not to this user";
    }
    return std::nullopt;
}

} // namespace

std::string LockError::description() const {
    if (const auto* held = std::get_if<Held>(&value_)) {
        return "another Ostrel bridge or app is already running (lock " + held->path + ")";
    }
    return std::get<Io>(value_).text;
}

std::string BridgeLock::defaultPath() {
    return userStateDirectory() + "/ostrel/bridge.lock";
}

std::expected<std::unique_ptr<BridgeLock>, LockError>
BridgeLock::acquire(std::optional<std::string> path) {
    std::string file = path ? std::move(*path) : defaultPath();
    // A folder that cannot be made shows up as the open's own error just below.
    makePrivateFolders(std::filesystem::path(file).parent_path());

    // The file is written to, so a link planted in its place must not redirect the write: no
    // symlink is followed. Non-blocking, so a FIFO put there cannot hang the open; the checks
    // below turn it away. Close-on-exec: a program this process starts must not inherit the lock
    // and keep it.
    const int fd = openPrivateFile(file, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(LockError::io(
            "cannot open lock file " + file + ": " +
            (error == ELOOP ? std::string("it is a symbolic link, which is not followed")
                            : systemText(error))));
    }
    if (auto wrong = unsuitable(fd)) {
        ::close(fd);
        return std::unexpected(LockError::io("cannot open lock file " + file + ": " + *wrong));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return std::unexpected(LockError::held(std::move(file)));
        }
        // A file system without locks is no proof of another bridge; say what went wrong.
        return std::unexpected(
            LockError::io("cannot lock lock file " + file + ": " + systemText(error)));
    }
    // The process id is for people looking at the file; the lock itself is what counts, so a
    // failed write does not give it up.
    const std::string content = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t written = ::pwrite(fd, content.data(), content.size(), 0);
    }
    return std::unique_ptr<BridgeLock>(new BridgeLock(fd, std::move(file)));
}

void BridgeLock::release() {
    if (fd_ < 0) {
        return;
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace ostrel
