#include "runtime/BridgeLock.h"

#include "platform/UserPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace {

std::string systemText(int error) {
    return std::generic_category().message(error);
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
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);

    // Close-on-exec: a program this process starts must not inherit the lock and keep it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(
            LockError::io("cannot open lock file " + file + ": " + systemText(errno)));
    }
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
