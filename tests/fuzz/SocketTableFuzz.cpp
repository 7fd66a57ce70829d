// Property: reading the owner of a connection from a kernel socket table (/proc/net/tcp) never
// crashes on any text; a row that names both ends exactly is always found, whatever follows it,
// and an owner is only ever answered from a row that names the local end asked for.
// Input: 12 bytes for the two ends (local address, remote address, local port, remote port), then
// the table's text.
#include "tests/fuzz/FuzzSupport.h"

#include "platform/LoopbackPeer.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An end as the kernel prints it: the address as it lies in memory, read as a word, then the port.
std::string endText(ostrel::TcpEnd end) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", htonl(end.address), end.port);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    if (size < 12) {
        return 0;
    }
    std::uint32_t addresses[2];
    std::uint16_t ports[2];
    std::memcpy(addresses, data, sizeof addresses);
    std::memcpy(ports, data + 8, sizeof ports);
    const TcpEnd local{addresses[0], ports[0]}, remote{addresses[1], ports[1]};
    const std::string_view table = fuzz::text(data + 12, size - 12);

    if (const auto owner = socketOwnerInTable(table, local, remote)) {
        require(table.find(endText(local)) != std::string_view::npos,
                "an owner answered from a table that does not name the local end");
    }

    // The same text after a heading and a row of the two ends: that row answers.
    const uid_t uid = addresses[0] ^ addresses[1];
    const std::string row = "   0: " + endText(local) + " " + endText(remote) +
                            " 01 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
                            " 0 1234 1 0000000000000000 20 4 30 10 -1\n";
    const std::string framed = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                               "retrnsmt   uid  timeout inode\n" +
                               row + std::string(table);
    require(socketOwnerInTable(framed, local, remote) == uid, "a row of both ends not found");
    return 0;
}
