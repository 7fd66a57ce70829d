#include "runtime/BridgeSocket.h"

#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestServer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
using ::testing::PrintToString;
using tcp = boost::asio::ip::tcp;

constexpr BridgeSocket::Timing fast{
    .retryDelay = 50ms, .pingInterval = 200ms, .connectTimeout = 2000ms};

std::string urlFor(std::uint16_t port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/bridge";
}

std::string notReachable(const std::string& url) {
    return "log:bridge socket not reachable (" + url + "); retrying every 1 s";
}

std::string connectedLine(const std::string& url) {
    return "log:bridge socket connected: " + url;
}

const std::string closedLine = "log:bridge socket closed; reconnecting every 1 s";

// A port nobody listens on (free a moment ago).
std::uint16_t unusedPort() {
    boost::asio::io_context context;
    tcp::acceptor acceptor(context,
                           tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

class BridgeSocketTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (socket) {
            socket->stop();
        }
        // Whatever the queue ran before is then ordered before the events are destroyed.
        queue.sync([] {});
    }

    // A socket whose callbacks append to the event list: "open", "close", "text:" + text and
    // "log:" + line.
    BridgeSocket& makeSocket(const std::string& url, BridgeSocket::Timing timing = fast) {
        socket = BridgeSocket::create(boost::urls::url(url), queue, timing);
        socket->onOpen = [this] {
            record("open");
        };
        socket->onClose = [this] {
            record("close");
        };
        socket->onText = [this](const std::string& text) {
            record("text:" + text);
        };
        socket->onLog = [this](const std::string& line) {
            record("log:" + line);
        };
        return *socket;
    }

    // Starts a socket on the server and waits until both ends have the connection open (the
    // client has the handshake's answer a moment before the server files the connection).
    bool startOn(WebSocketTestServer& server, BridgeSocket::Timing timing = fast) {
        makeSocket(server.url(), timing).start();
        return waitUntil([&] { return count("open") == 1 && server.acceptedCount() == 1; });
    }

    Events events() {
        std::lock_guard lock(mutex);
        return events_;
    }

    long count(const std::string& event) {
        auto all = events();
        return std::count(all.begin(), all.end(), event);
    }

    SerialQueue queue{"ostrel.bridge"};
    std::shared_ptr<BridgeSocket> socket;

private:
    void record(std::string event) {
        EXPECT_TRUE(queue.isCurrent()) << event;
        std::lock_guard lock(mutex);
        events_.push_back(std::move(event));
    }

    std::mutex mutex;
    Events events_;
};

TEST_F(BridgeSocketTest, OneNotReachableLinePerOutageThenOneConnectedLine) {
    std::uint16_t port = unusedPort();
    std::string url = urlFor(port);
    makeSocket(url).start();
    ASSERT_TRUE(waitUntil([&] { return count(notReachable(url)) == 1; }));
    std::this_thread::sleep_for(10 * fast.retryDelay); // several more failed attempts
    EXPECT_EQ(events(), Events{notReachable(url)});
    EXPECT_FALSE(socket->send("lost"));

    WebSocketTestServer server(port);
    ASSERT_TRUE(waitUntil([&] { return count("open") == 1 && server.acceptedCount() == 1; }));
    std::this_thread::sleep_for(5 * fast.retryDelay);
    EXPECT_EQ(events(), (Events{notReachable(url), connectedLine(url), "open"}));
    EXPECT_EQ(server.acceptedCount(), 1);
    EXPECT_TRUE(socket->connected());
}

TEST_F(BridgeSocketTest, HandshakeWithNoAnswerTimesOut) {
    // The kernel completes TCP connects into the backlog, but nobody ever answers the upgrade.
    boost::asio::io_context context;
    tcp::acceptor mute(context, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    std::string url = urlFor(mute.local_endpoint().port());
    auto timing = fast;
    timing.connectTimeout = 200ms;
    auto started = std::chrono::steady_clock::now();
    makeSocket(url, timing).start();
    ASSERT_TRUE(waitUntil([&] { return count(notReachable(url)) == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, timing.connectTimeout);
    EXPECT_EQ(events(), Events{notReachable(url)});
}

TEST_F(BridgeSocketTest, FrameArrivingWithTheHandshakeAnswerComesAfterOpen) {
    WebSocketTestServer server;
    server.setGreeting("hello");
    makeSocket(server.url()).start();
    ASSERT_TRUE(waitUntil([&] { return count("text:hello") == 1; }));
    EXPECT_EQ(events(), (Events{connectedLine(server.url()), "open", "text:hello"}));
}

TEST_F(BridgeSocketTest, BinaryFramesAreIgnoredAndTheConnectionStays) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));
    server.sendBinary(std::string("\x00\x01\xff", 3));
    server.sendText("after");
    ASSERT_TRUE(waitUntil([&] { return count("text:after") == 1; }));
    EXPECT_EQ(events(), (Events{connectedLine(server.url()), "open", "text:after"}));
    EXPECT_TRUE(socket->connected());
    EXPECT_EQ(server.acceptedCount(), 1);
}

// A frame no emulator sends (a hello far beyond a full panel) is refused at its header, before
// its bytes are read: the connection fails, saying why, and the socket reconnects.
TEST_F(BridgeSocketTest, AFrameOverTheSizeLimitFailsTheConnectionAndOneAtItArrives) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));
    const std::string atLimit(BridgeSocket::maxMessageBytes, 'a');
    server.sendText(atLimit);
    ASSERT_TRUE(waitUntil([&] { return count("text:" + atLimit) == 1; }));

    server.sendText(std::string(BridgeSocket::maxMessageBytes + 1, 'b'));
    ASSERT_TRUE(waitUntil([&] { return count("open") == 2; }));
    EXPECT_EQ(events(), (Events{connectedLine(server.url()), "open", "text:" + atLimit,
                                "log:bridge socket: the emulator sent a message over 65536 bytes; "
                                "dropping the connection",
                                closedLine, "close", connectedLine(server.url()), "open"}));
    // The close said why: the message was too big.
    ASSERT_TRUE(waitUntil([&] { return !server.closeCodes().empty(); }));
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1009});
}

TEST_F(BridgeSocketTest, SendsArriveInOrderFromAnyThread) {
    WebSocketTestServer server;
    // A slow machine may take longer than the test's short ping intervals to read the burst, and
    // the pongs queue up behind it.
    auto timing = fast;
    timing.pingInterval = 5000ms;
    ASSERT_TRUE(startOn(server, timing));

    Events expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back("from test " + std::to_string(i));
        EXPECT_TRUE(socket->send(expected.back()));
    }
    // A burst from the queue itself piles up behind the write in progress, and small frames
    // after it, which could go out at once on their own, wait their turn behind it.
    queue.sync([&] {
        for (int i = 0; i < 50; ++i) {
            expected.push_back("from queue " + std::to_string(i) + std::string(20000, 'x'));
            EXPECT_TRUE(socket->send(expected.back()));
        }
        for (int i = 0; i < 5; ++i) {
            expected.push_back("small after the burst " + std::to_string(i));
            EXPECT_TRUE(socket->send(expected.back()));
        }
    });
    expected.push_back("small from another thread after the burst");
    EXPECT_TRUE(socket->send(expected.back()));
    ASSERT_TRUE(waitUntil([&] { return server.received().size() >= expected.size(); }))
        << PrintToString(events());
    EXPECT_EQ(server.received(), expected);
    EXPECT_EQ(server.acceptedCount(), 1);
}

// Ways an open connection gets lost; each must give one "closed" line and one onClose, then one
// new connection.
struct Loss {
    const char* name;
    void (*cause)(WebSocketTestServer& server, SerialQueue& queue, BridgeSocket& socket);
    friend void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.name; }
};

class BridgeSocketLossTest : public BridgeSocketTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(BridgeSocketLossTest, ReconnectsOnce) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));

    GetParam().cause(server, queue, *socket);
    ASSERT_TRUE(waitUntil([&] { return count("open") == 2; })) << PrintToString(events());
    std::this_thread::sleep_for(10 * fast.retryDelay); // room for a wrong second reconnection
    std::string connected = connectedLine(server.url());
    EXPECT_EQ(events(), (Events{connected, "open", closedLine, "close", connected, "open"}));
    EXPECT_EQ(server.acceptedCount(), 2);
    EXPECT_TRUE(socket->connected());
}

INSTANTIATE_TEST_SUITE_P(
    Losses, BridgeSocketLossTest,
    ::testing::Values(
        Loss{"ServerCloses",
             [](WebSocketTestServer& server, SerialQueue&, BridgeSocket&) {
                 server.closeAll();
             }},
        Loss{"ConnectionReset",
             [](WebSocketTestServer& server, SerialQueue&, BridgeSocket&) {
                 server.abortAll();
             }},
        // The queue is held while the reset arrives, so the send is still accepted and then its
        // write fails as well as the pending read: two reports of one loss.
        Loss{"SendIntoReset",
             [](WebSocketTestServer& server, SerialQueue& queue, BridgeSocket& socket) {
                 queue.sync([&] {
                     server.abortAll();
                     std::this_thread::sleep_for(100ms);
                     EXPECT_TRUE(socket.send("into the void"));
                 });
             }}),
    [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

TEST_F(BridgeSocketTest, SilentPeerIsLostWhileAnAnsweringOneStays) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));

    // Nothing but keep-alive pings for five intervals: answered, so the connection stays.
    std::this_thread::sleep_for(5 * fast.pingInterval);
    EXPECT_EQ(events(), (Events{connectedLine(server.url()), "open"}));

    server.goSilent();
    ASSERT_TRUE(waitUntil([&] { return count("close") == 1; }));
    EXPECT_EQ(events().at(2), closedLine);
    EXPECT_EQ(server.received(), Events{});
}

// A peer that stops taking frames: what waits is bounded, and past the bound the connection fails
// and is tried again, rather than the frames piling up without end.
TEST_F(BridgeSocketTest, FramesWaitingForAPeerThatTakesNothingAreBounded) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));
    server.goSilent();
    const std::string frame(32 * 1024, 'x');
    int accepted = 0;
    // The kernel's buffers take a few MiB first; 64 MiB is far past them and the bound.
    while (accepted < 2048 && socket->send(frame)) {
        ++accepted;
    }
    EXPECT_LT(accepted, 2048) << "every frame was taken";
    ASSERT_TRUE(waitUntil([&] { return count("close") == 1; }));
    const auto all = events();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& event) {
        return event.starts_with("log:bridge socket: the emulator is not taking what is sent (") &&
               event.ends_with(" bytes waiting); dropping the connection");
    }));
}

TEST_F(BridgeSocketTest, NothingHappensAfterStop) {
    WebSocketTestServer server;
    ASSERT_TRUE(startOn(server));

    socket->stop();
    Events before = events();
    EXPECT_FALSE(socket->send("after stop"));
    EXPECT_FALSE(socket->connected());
    socket->start(); // a stopped socket stays stopped
    server.sendText("unheard");
    ASSERT_TRUE(waitUntil([&] { return server.openCount() == 0; }));
    std::this_thread::sleep_for(10 * fast.retryDelay);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1001}); // going away
    EXPECT_EQ(server.acceptedCount(), 1);
}

TEST_F(BridgeSocketTest, StopDuringAnOutageEndsTheRetries) {
    std::uint16_t port = unusedPort();
    makeSocket(urlFor(port)).start();
    ASSERT_TRUE(waitUntil([&] { return count(notReachable(urlFor(port))) == 1; }));
    socket->stop();

    WebSocketTestServer server(port);
    std::this_thread::sleep_for(10 * fast.retryDelay);
    EXPECT_EQ(server.acceptedCount(), 0);
    EXPECT_EQ(events(), Events{notReachable(urlFor(port))});
}

TEST_F(BridgeSocketTest, DroppingAStartedSocketEndsItsConnection) {
    WebSocketTestServer server;
    makeSocket(server.url()).start();
    ASSERT_TRUE(waitUntil([&] { return server.openCount() == 1; }));
    socket.reset();
    EXPECT_TRUE(waitUntil([&] { return server.openCount() == 0; }));
    std::this_thread::sleep_for(10 * fast.retryDelay);
    EXPECT_EQ(server.acceptedCount(), 1);
}

} // namespace
} // namespace ostrel
