/*
 * Checks the lookup of a TCP connection's owner in two ways: on a fixed text laid out like
 * /proc/net/tcp, and on a real connection that this process makes to itself.
 */
#include "platform/LoopbackPeer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ostrel {
namespace {

// 127.0.0.1:8765 holds a connection from 127.0.0.1:40000 (uid 1000), and listens (uid 1001).
const char* const table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 "
    "11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:223D 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 "
    "13 1 0 20 4 30 10 -1\n"
    "   3: garbage\n";

constexpr std::uint32_t loopback = 0x7F000001;

TEST(LoopbackPeer, TheOwnerOfTheSocketWithThoseEndsIsFound) {
    const TcpEnd server{loopback, 8765}, client{loopback, 40000};
    struct Case {
        TcpEnd local, remote;
        std::optional<uid_t> owner;
    };
    // Ports in the table are hexadecimal: 223D is 8765 and 9C40 is 40000. Both ends must match:
    // swapping them selects the other row and uid, while one port or address off by one finds
    // nothing. The listening row shares the server's local end but has a zero remote end.
    for (const Case& c : {
             Case{client, server, 1000},
             Case{server, client, 1001},
             Case{client, {loopback, 8766}, std::nullopt},
             Case{{0x7F000002, 40000}, server, std::nullopt},
         }) {
        EXPECT_EQ(socketOwnerInTable(table, c.local, c.remote), c.owner)
            << c.local.port << " -> " << c.remote.port;
    }
    EXPECT_EQ(socketOwnerInTable("", client, server), std::nullopt);
    EXPECT_EQ(socketOwnerInTable("heading only\n", client, server), std::nullopt);
    // Both ends match here, so only the uid column can make the lookup fail.
    EXPECT_EQ(
        socketOwnerInTable("h\n 1: 0100007F:9C40 0100007F:223D 01 0:0 0:0 0 x 0\n", client, server),
        std::nullopt)
        << "a uid that is not a number";
}

TEST(LoopbackPeer, AConnectionOfOurOwnIsOurs) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    tcp::socket client(context);
    // The kernel completes the handshake from the listen backlog, so one thread can connect first
    // and accept afterwards.
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    const auto ours = accepted.local_endpoint(), peer = accepted.remote_endpoint();
    EXPECT_EQ(loopbackPeerUid({ours.address().to_v4().to_uint(), ours.port()},
                              {peer.address().to_v4().to_uint(), peer.port()}),
              ::geteuid());
    client.close();
}

} // namespace
} // namespace ostrel
