#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace ostrel::testing {

// Sends one datagram to a Unix socket under an abstract name, as the touch driver does; whether
// it went out whole.
inline bool sendDatagram(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 length) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return sent;
}

} // namespace ostrel::testing
