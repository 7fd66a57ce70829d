#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace ostrel {

// One end of an IPv4 TCP connection: the address and the port in host order.
struct TcpEnd {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const TcpEnd&) const = default;
};

// The user whose socket is the other end of a loopback connection we hold, from the kernel's
// socket table: the peer's own socket is listed with its end as the local address and ours as the
// remote one. None when no such socket is listed (it has gone, or is not on this machine).
std::optional<uid_t> loopbackPeerUid(TcpEnd ours, TcpEnd peer);

// The same lookup in the text of a /proc/net/tcp table.
std::optional<uid_t> socketOwnerInTable(std::string_view table, TcpEnd local, TcpEnd remote);

} // namespace ostrel
