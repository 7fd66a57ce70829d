#pragma once

#include "app/DirectTouchSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace ostrel::testing {

// Sends one datagram to the direct-touch socket of that name, as the touch driver does; whether
// it went out whole.
inline bool sendDatagram(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = DirectTouchSocket::folder() + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return sent;
}

} // namespace ostrel::testing
