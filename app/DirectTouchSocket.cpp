#include "app/DirectTouchSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

std::unique_ptr<DirectTouchSocket> DirectTouchSocket::open(const std::string& name,
                                                           DirectTouchReceiver::Handler handler) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract names start with a zero byte and take exactly the given length.
    if (name.empty() || name.size() + 1 > sizeof address.sun_path) {
        return nullptr;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DirectTouchSocket>(new DirectTouchSocket(fd, std::move(handler)));
}

DirectTouchSocket::~DirectTouchSocket() {
    ::close(fd_);
}

void DirectTouchSocket::readPending() {
    std::uint8_t buffer[64];
    while (true) {
        // MSG_TRUNC gives the datagram's whole length even when the buffer is shorter.
        const ssize_t length = ::recv(fd_, buffer, sizeof buffer, MSG_TRUNC);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // nothing more waiting
        }
        if (static_cast<std::size_t>(length) <= sizeof buffer) {
            handler_(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(length)));
        }
    }
}

} // namespace ostrel
