/*
 * Receives datagrams on a non-blocking socket with an abstract name and passes on only those whose
 * credentials match this process's user. open() finishes the steps that can fail before it builds
 * the object, so an instance owns a bound descriptor, which the destructor closes. Each
 * readPending() call then receives a bounded batch, checks each sender, and calls the handler or
 * counts the drop. The drop count and last log time live on between calls, which is how the log
 * lines are spaced out.
 */
#include "app/DirectTouchSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

std::string DirectTouchSocket::defaultName() {
    return "ostrel.direct-touch." + std::to_string(::getuid());
}

std::unique_ptr<DirectTouchSocket>
DirectTouchSocket::open(const std::string& name, DirectTouchReceiver::Handler handler, Log log) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract names start with a zero byte and take exactly the given length.
    if (name.empty() || name.size() + 1 > sizeof address.sun_path) {
        return nullptr;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Counts the leading zero byte and the name but no padding, because trailing zeros would
    // become part of an abstract name. A 10-character name adds 11 to the offset.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    // Asked for before binding, so no datagram can arrive without its sender's credentials.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DirectTouchSocket>(
        new DirectTouchSocket(fd, std::move(handler), std::move(log)));
}

DirectTouchSocket::~DirectTouchSocket() {
    ::close(fd_);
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
