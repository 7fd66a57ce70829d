// The client on a host name, which it looks up first: the bridge socket's and the audio stream's
// tests connect to an address, which skips the lookup.
#include "platform/WebSocketClient.h"
#include "platform/SerialQueue.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestServer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Events = std::vector<std::string>;

class WebSocketClientTest : public ::testing::Test {
protected:
    // A client on "localhost" whose callbacks append "open", "text:" or "binary:" and the
    // message, and "fail:" and the reason.
    void connect(std::uint16_t port) {
        WebSocketClient::Options options;
        options.host = "localhost";
        options.port = port;
        options.hostField = "localhost:" + std::to_string(port);
        WebSocketClient::Callbacks callbacks;
        callbacks.onOpen = [this] {
            record("open");
        };
        callbacks.onMessage = [this](const WebSocketClient::Message& message) {
            record((message.isText ? "text:" : "binary:") + std::string(message.text()));
        };
        callbacks.onFail = [this](const WebSocketClient::Failure& failure) {
            record("fail:" + failure.reason);
        };
        client = queue.sync([&] { return WebSocketClient::connect(queue, options, callbacks); });
    }

    Events events() {
        std::lock_guard lock(mutex);
        return events_;
    }

    void TearDown() override {
        queue.sync([this] { client.reset(); });
    }

    void record(std::string event) {
        EXPECT_TRUE(queue.isCurrent()) << event;
        std::lock_guard lock(mutex);
        events_.push_back(std::move(event));
    }

    std::mutex mutex;
    Events events_;
    WebSocketTestServer server;
    // Declared after what its callbacks touch, so that it ends before them.
    SerialQueue queue{"ostrel.test.ws"};
    std::shared_ptr<WebSocketClient> client;
};

TEST_F(WebSocketClientTest, LooksTheHostUpThenReadsWritesAndCloses) {
    server.setGreeting("hello");
    connect(server.port());
    ASSERT_TRUE(waitUntil([&] { return events().size() == 2; }));
    server.sendBinary(std::string("\x01\x02", 2));
    ASSERT_TRUE(waitUntil([&] { return events().size() == 3; }));
    EXPECT_EQ(events(), (Events{"open", "text:hello", std::string("binary:\x01\x02", 9)}));

    EXPECT_TRUE(queue.sync([&] { return client->send("from the client"); }));
    ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }));
    EXPECT_EQ(server.received(), Events{"from the client"});

    queue.sync([&] { client->close(); });
    ASSERT_TRUE(waitUntil([&] { return server.openCount() == 0; }));
    // The close frame goes out just before the socket closes, without waiting for the answer;
    // the server reads it unless the closing socket's reset overtook it, which a loaded machine
    // shows now and then.
    for (std::uint16_t code : server.closeCodes()) {
        EXPECT_EQ(code, 1001); // going away
    }
    EXPECT_LE(server.closeCodes().size(), 1u);
    EXPECT_FALSE(queue.sync([&] { return client->send("after close"); }));
    EXPECT_EQ(events().size(), 3u) << "no callback after close";
}

TEST_F(WebSocketClientTest, AFailedConnectToALookedUpHostIsReportedWithItsReason) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor vacant(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    const auto port = vacant.local_endpoint().port();
    vacant.close();
    connect(port);
    ASSERT_TRUE(waitUntil([&] { return !events().empty(); }));
    EXPECT_EQ(events(), Events{"fail:Connection refused"});
    EXPECT_FALSE(queue.sync([&] { return client->send("never open"); }));
}

} // namespace
} // namespace ostrel
