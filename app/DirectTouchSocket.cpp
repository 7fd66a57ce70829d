#include "app/DirectTouchSocket.h"

#include "platform/PrivateFiles.h"
#include "platform/UserPaths.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

std::string DirectTouchSocket::folder() {
    const std::string runtime = userRuntimeDirectory();
    return runtime.empty() ? userStateDirectory() + "/ostrel/run" : runtime + "/ostrel";
}

namespace {

// A name is one file name in the folder, never a path that leads out of it.
bool isFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Takes the lock beside the socket: -1 when another receiver holds it (errno EWOULDBLOCK) or it
// cannot be made.
int takeLock(const std::string& path) {
    const int lock = openPrivateFile(path, O_RDWR);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lock);
        errno = error;
        return -1;
    }
    return lock;
}

} // namespace

std::unique_ptr<DirectTouchSocket>
DirectTouchSocket::open(const std::string& name, DirectTouchReceiver::Handler handler, Log log) {
    const auto refuse = [&log](const std::string& why) -> std::unique_ptr<DirectTouchSocket> {
        if (log) {
            log("Direct touch: cannot listen: " + why);
        }
        return nullptr;
    };
    if (!isFileName(name)) {
        return refuse("the name \"" + name + "\" is not a file name");
    }
    const std::string where = folder();
    if (auto made = makePrivateFolder(where); !made) {
        return refuse(made.error());
    }
    const std::string path = where + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof address.sun_path) {
        return refuse(path + " is longer than a socket's path may be (" +
                      std::to_string(sizeof address.sun_path - 1) + " bytes)");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int lock = takeLock(path + ".lock");
    if (lock < 0) {
        return errno == EWOULDBLOCK ? nullptr
                                    : refuse("cannot lock " + path + ".lock: " + std::strerror(errno));
    }
    // The lock is ours, so whatever socket file is there was left by a receiver that has gone.
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            ::close(lock);
            return refuse(path + " is not a socket");
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Asked for before binding, so no datagram can arrive without its sender's credentials.
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(lock);
        return refuse("cannot bind " + path + ": " + reason);
    }
    return std::unique_ptr<DirectTouchSocket>(
        new DirectTouchSocket(fd, lock, path, std::move(handler), std::move(log)));
}

DirectTouchSocket::~DirectTouchSocket() {
    // Removed while the lock is still held, so it never takes away a later receiver's socket.
    ::unlink(path_.c_str());
    ::close(fd_);
    ::close(lock_);
}

namespace {

// The sender's user id from the datagram's credentials, absent when it came without them.
std::optional<uid_t> senderOf(msghdr& message) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_CREDENTIALS &&
            control->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            // Copied out rather than cast, because control data need not be aligned for ucred.
            std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
            return credentials.uid;
        }
    }
    return std::nullopt;
}

} // namespace

void DirectTouchSocket::readPending() {
    // Twice the longest accepted message, 32 bytes, so a valid datagram fits whole.
    std::uint8_t buffer[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    const uid_t self = ::getuid();
    // Counts datagrams, not turns of the loop: an interrupted receive is retried for free, while a
    // foreign or overlong datagram uses up one of the reads.
    for (int taken = 0; taken < readsPerWakeUp;) {
        iovec part{buffer, sizeof buffer};
        // Built anew each time, because recvmsg overwrites the control length.
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC gives the datagram's whole length even when the buffer is shorter.
        const ssize_t length = ::recvmsg(fd_, &message, MSG_TRUNC);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // nothing more waiting
        }
        ++taken;
        const auto sender = senderOf(message);
        if (!sender || *sender != self) {
            dropForeign(sender);
            continue;
        }
        // A length above 64 means the buffer holds only the start of the datagram.
        if (static_cast<std::size_t>(length) <= sizeof buffer) {
            handler_(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(length)));
        }
    }
}

void DirectTouchSocket::dropForeign(std::optional<uid_t> sender) {
    ++foreignDropped_;
    ++foreignUnlogged_;
    const auto now = std::chrono::steady_clock::now();
    // While lines are held back the unlogged count keeps growing. If one drop is logged and 40
    // more follow within ten seconds, the next drop after that reports 41 messages.
    if (!log_ || (lastForeignLog_ && now - *lastForeignLog_ < foreignLogInterval)) {
        return;
    }
    log_("Direct touch: dropped " + std::to_string(foreignUnlogged_) +
         (foreignUnlogged_ == 1 ? " message" : " messages") + " not sent by this user (last from " +
         (sender ? "user " + std::to_string(*sender) : "an unknown sender") + ")");
    foreignUnlogged_ = 0;
    lastForeignLog_ = now;
}

} // namespace ostrel
