// The stand-in's listening edges against what a web page, a peer that stops reading or a flood of
// idle sockets can do.
#include "EmulatorClients.h"
#include "sim/emulator/EmulatorServer.h"
#include "sim/emulator/EmulatorServerGate.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace testing;

TEST(EmulatorServerGateTest, HostMustNameTheLoopback) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},
        {"127.0.0.1:8765", true},
        {"localhost", true},
        {"localhost:1", true},
        {"LocalHost:8765", true},
        {"[::1]", true},
        {"[::1]:8765", true},
        {"", false},
        {"127.0.0.2", false},
        {"127.1", false},
        {"0x7f.0.0.1", false},
        {"127.000.000.001", false},
        {"localhost.", false},
        {"local%68ost", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example:8765", false},
        {"evil.example", false},
        {"user@127.0.0.1", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:99999", false},
        {"127.0.0.1:80x", false},
        {"127.0.0.1 evil.example", false},
        {"[::2]", false},
        {"[::ffff:127.0.0.1]", false},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(isLoopbackHost(host), allowed) << '"' << host << '"';
    }
}

// An origin passes with the http scheme, a loopback host and the page's port together, and nothing
// after them: even a single trailing slash is refused. The "null" that browsers send for an opaque
// origin is refused like an empty one.
TEST(EmulatorServerGateTest, OriginMustBeThePagesOwn) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8765", true},
        {"http://localhost:8765", true},
        {"http://[::1]:8765", true},
        {"http://127.0.0.1:5557", false}, // another port is another origin
        {"http://127.0.0.1", false},
        {"https://127.0.0.1:8765", false},
        {"ws://127.0.0.1:8765", false},
        {"http://127.0.0.1:8765/", false},
        {"http://127.0.0.1:8765/touch", false},
        {"http://127.0.0.1:8765?x", false},
        {"http://user@127.0.0.1:8765", false},
        {"http://evil.example:8765", false},
        {"http://127.0.0.1.evil.example:8765", false},
        {"null", false},
        {"", false},
        {"127.0.0.1:8765", false},
    };
    for (const auto& [origin, allowed] : cases) {
        EXPECT_EQ(isPageOrigin(origin, 8765), allowed) << '"' << origin << '"';
    }
    // A browser leaves the default port out of the origin.
    EXPECT_TRUE(isPageOrigin("http://localhost", 80));
}

// The bound never falls to zero, however small the descriptor limit, and never rises above the
// default, however large. A limit of 48 gives 8 connections on each port, while 0 and 16 both end
// at the floor of 1. The largest 64-bit limit checks that the arithmetic does not wrap round to a
// small bound.
TEST(EmulatorServerGateTest, ConnectionsPerPortLeaveDescriptorsToSpare) {
    EXPECT_EQ(EmulatorServer::connectionsPerPortWithin(0), 1U);
    EXPECT_EQ(EmulatorServer::connectionsPerPortWithin(16), 1U);
    EXPECT_EQ(EmulatorServer::connectionsPerPortWithin(48), 8U);
    EXPECT_EQ(EmulatorServer::connectionsPerPortWithin(1024),
              EmulatorServer::defaultConnectionsPerPort);
    EXPECT_EQ(EmulatorServer::connectionsPerPortWithin(UINT64_MAX),
              EmulatorServer::defaultConnectionsPerPort);
}

// Runs the server inside the test process, with a one-file page folder and fixed texts for its
// handlers. Tests call start() themselves, since one needs a smaller connection bound and another
// needs a new server for each target.
class EmulatorServerEdgesTest : public ::testing::Test {
protected:
    // This is the one file under the folder that start() hands over as the page's root, and the
    // requests for /touch expect status ok with nothing else there.
    void SetUp() override { page.write("page/index.html", "<!doctype html>\n"); }

    // Returns null when the server could not start. A function that returns a value cannot use the
    // ASSERT macros, so the failure is recorded here and each caller has to check the pointer
    // before using it.
    std::unique_ptr<EmulatorServer>
    start(std::size_t connectionsPerPort = EmulatorServer::defaultConnectionsPerPort) {
        EmulatorServer::Handlers handlers;
        // A hello is the first frame a socket gets, so tests that count frames have to count one
        // more than they broadcast.
        handlers.bridgeHello = [] {
            return std::string("bridge hello");
        };
        handlers.pageHello = [] {
            return std::string("page hello");
        };
        // The text has no newline, yet the control port's answer is checked as "Stopped\n": the
        // line end is added by the server.
        handlers.stop = [] {
            return std::string("Stopped");
        };
        // Port 0 three times lets the system choose, so the numbers have to be read from
        // boundPorts() afterwards.
        auto server = EmulatorServer::start({0, 0, 0}, page.path() + "/page", std::move(handlers),
                                            connectionsPerPort);
        // The error is read only if the check fails, because the macro evaluates what is streamed
        // into it only then.
        EXPECT_TRUE(server.has_value()) << server.error();
        if (!server) {
            return nullptr;
        }
        (*server)->serve();
        return std::move(*server);
    }

    // Servers live in the test bodies and so are gone before the fixture removes this folder.
    TempDirectory page;
};

// Sends raw bytes and returns the status of the answer; nothing past the answer is read.
http::status statusOf(std::uint16_t port, const std::string& bytes) {
    // A context and a socket for each call: the connection closes on return, even after a
    // handshake that was accepted.
    asio::io_context context;
    auto socket = connectTo(context, port);
    asio::write(socket, asio::buffer(bytes));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    boost::system::error_code error;
    // A 101 answer has no body by definition, so the read ends with its header and an accepted
    // handshake returns its status like any other answer.
    http::read(socket, buffer, parser, error);
    EXPECT_FALSE(error) << error.message();
    return parser.get().result();
}

// An absent value leaves the header out altogether, which is a different case from sending it
// empty. One fixed key is enough, since callers look at the status and not at the accept value
// computed from the key.
std::string handshake(const std::string& target, const std::optional<std::string>& host,
                      const std::optional<std::string>& origin) {
    std::string text = "GET " + target + " HTTP/1.1\r\n";
    if (host) {
        text += "Host: " + *host + "\r\n";
    }
    if (origin) {
        text += "Origin: " + *origin + "\r\n";
    }
    return text + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "\r\n";
}

// Host and Origin are judged separately and both have to pass: a foreign Host is refused even with
// the page's own Origin. A missing Origin is accepted, as clients other than browsers often send
// none, but a missing Host is not.
TEST_F(EmulatorServerEdgesTest, OnlyTheLoopbackAndThePagesOwnOriginAreAnswered) {
    auto server = start();
    ASSERT_TRUE(server);
    const auto ports = server->boundPorts();
    const std::string pagePort = std::to_string(ports.http);
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        http::status status;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:" + pagePort, std::nullopt, http::status::switching_protocols},
        {"localhost", "http://localhost:" + pagePort, http::status::switching_protocols},
        {"[::1]:" + pagePort, "http://[::1]:" + pagePort, http::status::switching_protocols},
        {"127.0.0.1", "http://127.0.0.1:" + pagePort, http::status::switching_protocols},
        {"127.0.0.1", "http://evil.example", http::status::forbidden},
        {"127.0.0.1", "null", http::status::forbidden},
        {"127.0.0.1", "http://127.0.0.1:" + std::to_string(ports.audio), http::status::forbidden},
        {"127.0.0.1", "https://127.0.0.1:" + pagePort, http::status::forbidden},
        {"evil.example:" + pagePort, std::nullopt, http::status::forbidden},
        {"evil.example", "http://127.0.0.1:" + pagePort, http::status::forbidden},
        {std::nullopt, std::nullopt, http::status::forbidden},
    };
    // The page opens its audio socket from the HTTP port's origin too.
    const std::vector<std::pair<std::uint16_t, std::string>> sockets = {
        {ports.http, "/bridge"}, {ports.http, "/page?x=1"}, {ports.audio, "/"}};
    // Eleven cases on three sockets make 33 handshakes. The audio port's own origin is among the
    // refused ones even on the audio port, because the page comes from the HTTP port. The query in
    // "/page?x=1" must not keep the path from being recognised.
    for (const auto& [port, target] : sockets) {
        for (const auto& c : cases) {
            EXPECT_EQ(statusOf(port, handshake(target, c.host, c.origin)), c.status)
                << port << target << " Host " << c.host.value_or("(none)") << " Origin "
                << c.origin.value_or("(none)");
        }
    }
    // Plain requests for the page's files answer by their Host alone.
    const std::vector<std::pair<std::optional<std::string>, http::status>> plain = {
        {"127.0.0.1:" + pagePort, http::status::ok},
        {"localhost:" + pagePort, http::status::ok},
        {"rebound.evil.example:" + pagePort, http::status::forbidden},
        {std::nullopt, http::status::forbidden},
    };
    for (const auto& [host, status] : plain) {
        std::string request = "GET /touch HTTP/1.1\r\n";
        if (host) {
            request += "Host: " + *host + "\r\n";
        }
        EXPECT_EQ(statusOf(ports.http, request + "\r\n"), status) << host.value_or("(none)");
    }
    // The first Host alone would pass, so this fails if the server looks at one of them and
    // ignores the other.
    EXPECT_EQ(statusOf(ports.http, "GET /touch HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: "
                                   "evil.example\r\n\r\n"),
              http::status::forbidden)
        << "a second Host";
}

// A WebSocket client has to wait for the 101 answer before it sends frames, so bytes that arrive
// together with the handshake mark a peer that does not keep to the protocol. The refusal is a
// 400, where the same handshake alone gets a 101.
TEST_F(EmulatorServerEdgesTest, AHandshakeWithBytesBehindItIsRefused) {
    auto server = start();
    ASSERT_TRUE(server);
    const auto ports = server->boundPorts();
    // A masked text frame "hi", sent before the handshake was answered.
    const std::string frame("\x81\x82\x00\x00\x00\x00hi", 8);
    // Handshake and frame go out in one write, so that the server can find the frame already in
    // its buffer when it judges the handshake.
    for (const auto& [port, target] : std::vector<std::pair<std::uint16_t, std::string>>{
             {ports.http, "/page"}, {ports.http, "/bridge"}, {ports.audio, "/"}}) {
        EXPECT_EQ(statusOf(port, handshake(target, "127.0.0.1", std::nullopt) + frame),
                  http::status::bad_request)
            << target;
    }
    // Plain requests may still follow one another in one write: each is answered.
    asio::io_context context;
    auto socket = connectTo(context, ports.http);
    const std::string request = "GET /touch HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request + request));
    // One buffer serves both reads: the first may take in bytes of the second answer, and a fresh
    // buffer would lose them.
    beast::flat_buffer buffer;
    for (int i = 0; i < 2; ++i) {
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        EXPECT_EQ(response.result(), http::status::ok);
    }
}

// A WebSocket on the bridge or page socket with a small receive buffer, so that the kernel
// holds little for it when it stops reading.
struct TextPeer {
    // The order matters: the receive buffer is set after open() and before connect(), because TCP
    // settles its window scaling while connecting. The constructor throws if the connection or the
    // handshake fails.
    TextPeer(std::uint16_t port, const std::string& target) : ws(context) {
        auto& socket = ws.next_layer();
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(4096));
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        // Zero lifts the client's own limit on message size, so that limit cannot be what ends a
        // read.
        ws.read_message_max(0);
        ws.handshake("127.0.0.1", target);
    }
    // The bytes of text it reads until the connection ends or `limit` is passed, and how it ended.
    std::pair<std::size_t, boost::system::error_code> drain(std::size_t limit) {
        // The limit is checked between messages, so the count can pass it by up to one message. A
        // result without an error means that the limit ended the loop and the connection was still
        // open.
        std::size_t bytes = 0;
        beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error && bytes <= limit) {
            bytes += ws.read(buffer, error);
            buffer.clear();
        }
        return {bytes, error};
    }
    // Declared before ws, which is built from it and has to be destroyed before it.
    asio::io_context context;
    websocket::stream<tcp::socket> ws;
};

// Two peers share each socket: one reads nothing, not even its hello, until the broadcasts are
// over, and the other reads throughout. The server has to give up the first without holding back
// the second.
TEST_F(EmulatorServerEdgesTest, APeerThatStopsReadingIsClosedAndOthersAreStillServed) {
    // Frames of the largest size the bridge passes on, 25 MiB in all: what queued for the stuck
    // peer before would be all of it.
    constexpr std::size_t frameBytes = 64 * 1024;
    constexpr int frames = 400;
    // 65,536 bytes times 400 is 26,214,400; half of that, 13,107,200, is the line the stuck peer
    // must stay below.
    constexpr std::size_t sent = frameBytes * frames;
    for (const std::string target : {"/bridge", "/page"}) {
        SCOPED_TRACE(target);
        auto server = start();
        ASSERT_TRUE(server);
        const auto port = server->boundPorts().http;
        TextPeer stuck(port, target);
        TextPeer reader(port, target);
        // Written by the reading thread and polled by this one to pace the broadcasts, hence
        // atomic.
        std::atomic<int> read = 0;
        auto reading = std::async(std::launch::async, [&] {
            beast::flat_buffer buffer;
            boost::system::error_code error;
            while (!error && read < frames + 1) {
                reader.ws.read(buffer, error);
                buffer.clear();
                // A failed read is counted too, so the count alone does not prove that the last
                // frame arrived; the returned error has to be checked with it.
                ++read;
            }
            return error;
        });
        // Its hello says it is open: a broadcast before that would not reach it.
        ASSERT_TRUE(waitUntil([&] { return read >= 1; }));
        // Paced by the reader, as a live page keeps up: a few frames in flight at most.
        for (int i = 0; i < frames; ++i) {
            // The count includes the hello. Before frame 100 goes out, 101 messages have been sent
            // and at least 92 read, so at most 9 are still on their way; without this wait the
            // reader could fall behind and be taken for a stuck peer.
            ASSERT_TRUE(waitUntil([&] { return read >= i - 8; }));
            const std::string frame(frameBytes, static_cast<char>('a' + i % 26));
            if (target == "/page") {
                server->sendToPages(frame);
            } else {
                server->sendToBridges(frame);
            }
        }
        ASSERT_EQ(reading.wait_for(20s), std::future_status::ready) << read;
        EXPECT_FALSE(reading.get()) << "the reading peer was not served to the end";
        EXPECT_EQ(read, frames + 1); // and its hello

        // What it gets is what the server had queued before it gave up, and what the sockets'
        // buffers held: megabytes, not the whole.
        auto [bytes, error] = stuck.drain(sent / 2);
        // If the limit ended the drain, the count is above half and this fails. The check below
        // accepts the end of the TCP connection, not a WebSocket close: the server is expected to
        // drop the peer without a closing handshake.
        EXPECT_LT(bytes, sent / 2);
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
            << error.message();
    }
}

// The system can complete a connection before the server decides about it, so connecting proves
// nothing and a refusal shows only on reading. The read blocks until the server sends or closes; a
// byte received counts as not closed.
bool closedByServer(tcp::socket& socket) {
    socket.non_blocking(false);
    char byte = 0;
    boost::system::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
}

TEST_F(EmulatorServerEdgesTest, AConnectionWithoutAWholeRequestIsDroppedAfterFiveSeconds) {
    auto server = start();
    ASSERT_TRUE(server);
    const auto ports = server->boundPorts();
    asio::io_context context;
    const auto began = std::chrono::steady_clock::now();
    auto page = connectTo(context, ports.http);
    auto audio = connectTo(context, ports.audio);
    auto control = connectTo(context, ports.control);
    // Half a request is no request.
    asio::write(page, asio::buffer(std::string("GET /touch HTTP/1.1\r\nHost: 127")));
    for (tcp::socket* socket : {&page, &audio, &control}) {
        EXPECT_TRUE(closedByServer(*socket));
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 30s);
}

TEST_F(EmulatorServerEdgesTest, ConnectionsPastThePortsBoundAreClosedAndStopStillAnswers) {
    constexpr std::size_t bound = 4;
    auto server = start(bound);
    ASSERT_TRUE(server);
    const auto ports = server->boundPorts();
    asio::io_context context;
    std::vector<tcp::socket> held;
    // Four on each of three ports makes twelve connections, the HTTP ones first, so held.front()
    // below is the oldest on that port.
    for (auto port : {ports.http, ports.audio, ports.control}) {
        for (std::size_t i = 0; i < bound; ++i) {
            held.push_back(connectTo(context, port));
        }
    }
    // The control port is left out because it treats a newcomer differently, as the end of the
    // test shows.
    for (auto port : {ports.http, ports.audio}) {
        auto extra = connectTo(context, port);
        EXPECT_TRUE(closedByServer(extra)) << "port " << port << " took one past its bound";
    }
    // Those held are still served.
    tcp::socket& firstHttp = held.front();
    // This connection has been idle since before the extra ones came, so an answer shows that they
    // did not push it out.
    asio::write(firstHttp,
                asio::buffer(std::string("GET /touch HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(firstHttp, buffer, response);
    EXPECT_EQ(response.result(), http::status::ok);

    // The control port makes room for a command: its oldest idle connection goes instead.
    auto waited = std::async(std::launch::async, [&] { server->wait(); });
    // The four held control connections already fill the port's bound, so this command is a fifth.
    // Its answer has to arrive complete and be followed by a close, and the stop has to release
    // the wait() running in the other thread.
    EXPECT_EQ(control(ports.control, "stop\n"), "Stopped\n");
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

// What another account of the machine gets from each port: a child process that takes the uid of
// "nobody" connects, sends a request and reads. 0: closed with nothing read; 1: something read;
// 2 and up: the child could not try.
int fromAnotherUser(std::uint16_t port, const std::string& request) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(3);
        }
        // Whatever of the request the closed connection still takes; the answer is what counts.
        [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char byte = 0;
        const auto got = ::recv(fd, &byte, 1, 0);
        ::_exit(got > 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST_F(EmulatorServerEdgesTest, AnotherUsersConnectionsAreClosedUnreadAndTakeNoPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    constexpr std::size_t bound = 2;
    auto server = start(bound);
    ASSERT_TRUE(server);
    const auto ports = server->boundPorts();
    const std::string page = "GET /touch HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fromAnotherUser(ports.http, page), 0) << "the page port answered another user";
        EXPECT_EQ(fromAnotherUser(ports.http, handshake("/bridge", "127.0.0.1", std::nullopt)), 0)
            << "the bridge socket answered another user";
        EXPECT_EQ(fromAnotherUser(ports.audio, handshake("/", "127.0.0.1", std::nullopt)), 0)
            << "the audio port answered another user";
        EXPECT_EQ(fromAnotherUser(ports.control, "status\n"), 0)
            << "the control port answered another user";
    }
    // The user's own are served as before, within the bound the others never took from.
    EXPECT_EQ(statusOf(ports.http, page), http::status::ok);
    EXPECT_EQ(control(ports.control, "stop\n"), "Stopped\n");
}

} // namespace
} // namespace ostrel
