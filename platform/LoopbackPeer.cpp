/*
 * Finds which user owns the far end of a local TCP connection by searching the kernel's IPv4
 * socket table. The table is read whole into a string, then scanned row by row, and each row's two
 * ends are decoded before they are compared. A failure on the way gives an absent result, not an
 * error.
 */
#include "platform/LoopbackPeer.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ostrel {

namespace {

// "0100007F:223D": the address as the kernel holds it (network order, printed as a host-order
// word) and the port in host order, both in hex.
std::optional<TcpEnd> parseEnd(std::string_view text) {
    const auto colon = text.find(':');
    // Eight hex digits, a colon and four more make 13 characters; a text without a colon fails
    // too, since npos is not 8.
    if (colon != 8 || text.size() != 13) {
        return std::nullopt;
    }
    std::uint32_t raw = 0;
    std::uint16_t port = 0;
    const auto a = std::from_chars(text.data(), text.data() + colon, raw, 16);
    const auto p = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
    if (a.ec != std::errc() || a.ptr != text.data() + colon || p.ec != std::errc() ||
        p.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return TcpEnd{ntohl(raw), port};
}

} // namespace

std::optional<uid_t> socketOwnerInTable(std::string_view table, TcpEnd local, TcpEnd remote) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uidText;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >>
              retransmits >> uidText)) {
            continue;
        }
        // An end that cannot be parsed is absent and so never equals a TcpEnd, which skips the
        // row.
        if (parseEnd(localText) != local || parseEnd(remoteText) != remote) {
            continue;
        }
        uid_t uid = 0;
        const auto end = uidText.data() + uidText.size();
        if (auto parsed = std::from_chars(uidText.data(), end, uid);
            parsed.ec == std::errc() && parsed.ptr == end) {
            return uid;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(TcpEnd ours, TcpEnd peer) {
    // If the table cannot be opened, the string stays empty and the lookup finds no owner.
    std::ifstream file("/proc/net/tcp");
    const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return socketOwnerInTable(table, peer, ours);
}

} // namespace ostrel
