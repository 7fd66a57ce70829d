#include "sim/emulator/EmulatorServer.h"
#include "EmulatorClients.h"
#include "platform/SerialQueue.h"
#include "sim/emulator/AudioPacer.h"
#include "sim/emulator/EmulatorServerPageFiles.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>

namespace ostrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace testing;

// Four bytes per frame. AudioListener::next() holds the audio messages it reads to exactly this
// size.
constexpr std::size_t packetBytes = AudioPacer::packetFrames * 4;

// What the handlers saw, from the server's thread.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> bridgeFrames;
    std::vector<std::string> pageFrames;
    std::atomic<int> stops = 0;
    std::atomic<std::uint32_t> packetsRendered = 0;
    // How many packets had been rendered when the last bridge frame was handled.
    std::atomic<std::uint32_t> renderedAtBridgeFrame = 0;

    // Returns a copy made under the lock, so a test can poll and compare while the server's thread
    // goes on appending.
    std::vector<std::string> bridge() {
        std::lock_guard lock(mutex);
        return bridgeFrames;
    }
    std::vector<std::string> page() {
        std::lock_guard lock(mutex);
        return pageFrames;
    }
};

class EmulatorServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.write("page/index.html", "<!doctype html><title>panel</title>\n");
        page.write("page/panel.js", "console.log('panel');\n");
        page.write("page/style/panel.css", "body{}\n");
        // Beside the page folder: must never be served.
        page.write("secret.txt", "secret\n");
        // The server gets the subfolder, not the temporary root, which leaves secret.txt one ".."
        // away for the traversal requests.
        pageDir = page.path() + "/page";
    }

    std::unique_ptr<EmulatorServer> start(EmulatorServer::Ports ports = {0, 0, 0},
                                          std::function<bool()> audioSilent = {}) {
        EmulatorServer::Handlers handlers;
        handlers.audioSilent = std::move(audioSilent);
        handlers.bridgeHello = [] {
            return std::string(R"({"t":"hello"})");
        };
        handlers.pageHello = [] {
            return std::string(R"({"t":"page"})");
        };
        handlers.bridgeText = [this](const std::string& text) {
            recorder.renderedAtBridgeFrame = recorder.packetsRendered.load();
            std::lock_guard lock(recorder.mutex);
            recorder.bridgeFrames.push_back(text);
        };
        handlers.pageText = [this](const std::string& text) {
            std::lock_guard lock(recorder.mutex);
            recorder.pageFrames.push_back(text);
        };
        handlers.stop = [this] {
            ++recorder.stops;
            return std::string("Stopped");
        };
        // Each packet carries its sequence number, so a listener can tell a gap.
        handlers.renderAudio = [this](std::span<std::uint8_t> bytes) {
            std::uint32_t sequence = recorder.packetsRendered++;
            std::memcpy(bytes.data(), &sequence, sizeof sequence);
        };
        auto server = EmulatorServer::start(ports, pageDir, std::move(handlers));
        EXPECT_TRUE(server.has_value()) << server.error();
        if (!server) {
            return nullptr;
        }
        (*server)->serve();
        return std::move(*server);
    }

    TempDirectory page;
    std::string pageDir;
    // The handlers hold a pointer to the fixture and write here. Each test keeps its server in a
    // local variable, which is destroyed before this member.
    Recorder recorder;
};

TEST(EmulatorPageFilesTest, OnlyFilesInsideThePageFolderAreNamed) {
    const std::filesystem::path dir = "/srv/page";
    struct Case {
        std::string target;
        std::optional<std::filesystem::path> file;
    };
    // The query is cut off and percent escapes are decoded before the path is judged: "%20"
    // becomes a space in the file name, while "%2e%2e" becomes ".." and is refused. Dot segments
    // are refused even where they would stay inside, as in "/touch/./panel.js". "/touchy" shows
    // that the prefix has to end at a slash, a query or the end of the target.
    const std::vector<Case> cases = {
        {"/touch", dir / "index.html"},
        {"/touch?audio=native", dir / "index.html"},
        {"/touch/", dir / "index.html"},
        {"/touch/panel.js", dir / "panel.js"},
        {"/touch/style/panel.css?v=2", dir / "style/panel.css"},
        {"/touch/panel%20one.js", dir / "panel one.js"},
        {"/touch/../secret.txt", std::nullopt},
        {"/touch/style/../../secret.txt", std::nullopt},
        {"/touch/%2e%2e/secret.txt", std::nullopt},
        {"/touch/%2E%2E/secret.txt", std::nullopt},
        {"/touch/.%2e/secret.txt", std::nullopt},
        {"/touch/..%2Fsecret.txt", std::nullopt},
        {"/touch/%2Fetc%2Fpasswd", std::nullopt},
        {"/touch//etc/passwd", std::nullopt},
        {"/touch/./panel.js", std::nullopt},
        {"/touch/..", std::nullopt},
        {"/touch/a%5C..%5Csecret.txt", std::nullopt},
        {"/touch/a%00b", std::nullopt},
        {"/touchy", std::nullopt},
        {"/", std::nullopt},
        {"/bridge", std::nullopt},
        {"touch", std::nullopt},
        {"http://example.com/touch", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageFileFor(c.target, dir), c.file) << c.target;
    }
}

// The extension is matched without regard to case, and a name without one falls back to plain
// bytes.
TEST(EmulatorPageFilesTest, ContentTypeByExtension) {
    EXPECT_EQ(contentTypeFor("a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(contentTypeFor("panel.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentTypeFor("panel.css"), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor("blob"), "application/octet-stream");
}

TEST_F(EmulatorServerTest, ServesThePageFolderUnderTouchAndNothingElse) {
    auto server = start();
    ASSERT_TRUE(server);
    auto port = server->boundPorts().http;
    for (const char* target : {"/touch", "/touch?audio=native"}) {
        auto response = request(port, target);
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(response.body(), "<!doctype html><title>panel</title>\n") << target;
        EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8");
    }
    auto script = request(port, "/touch/panel.js");
    EXPECT_EQ(script.result(), http::status::ok);
    EXPECT_EQ(script.body(), "console.log('panel');\n");
    EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");

    auto head = request(port, "/touch", http::verb::head);
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head[http::field::content_length], "36");
    EXPECT_TRUE(head.body().empty());

    for (const char* target :
         {"/", "/other", "/touch/missing.js", "/touch/style", "/touch/../secret.txt",
          "/touch/%2e%2e/secret.txt", "/touch/..%2Fsecret.txt", "/bridge"}) {
        EXPECT_EQ(request(port, target).result(), http::status::not_found) << target;
    }
    EXPECT_EQ(request(port, "/touch", http::verb::post).result(), http::status::method_not_allowed);

    // What stands in the page folder is read only when it is a regular file: a FIFO or a link to
    // a device neither hangs the server nor floods the answer.
    ASSERT_EQ(::mkfifo((pageDir + "/fifo.js").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (pageDir + "/zero.js").c_str()), 0);
    for (const char* target : {"/touch/fifo.js", "/touch/zero.js"}) {
        EXPECT_EQ(request(port, target).result(), http::status::not_found) << target;
    }
}

TEST_F(EmulatorServerTest, KeepsAliveAndClosesOnAMalformedRequest) {
    auto server = start();
    ASSERT_TRUE(server);
    asio::io_context context;
    auto socket = connectTo(context, server->boundPorts().http);
    // Shared by both reads, because http::read may take in bytes beyond the end of one response
    // and leave them here for the next.
    beast::flat_buffer buffer;
    for (int i = 0; i < 2; ++i) {
        http::request<http::string_body> req(http::verb::get, "/touch", 11);
        req.set(http::field::host, "127.0.0.1");
        http::write(socket, req);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        EXPECT_EQ(response.result(), http::status::ok);
        EXPECT_TRUE(response.keep_alive());
    }
    asio::write(socket, asio::buffer(std::string("NOT HTTP AT ALL\r\n\r\n")));
    std::string rest;
    boost::system::error_code error;
    // Reads until the server closes. Either error will do, since closing a TCP connection with
    // unread input can show up as a reset instead of an orderly end. The empty string after it
    // shows that no error response was sent.
    asio::read(socket, asio::dynamic_buffer(rest), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error;
    EXPECT_EQ(rest, "");
    EXPECT_EQ(request(server->boundPorts().http, "/touch").result(), http::status::ok);
}

// The bridge's own socket is the real peer of "/bridge"; the page's socket speaks the same.
TEST_F(EmulatorServerTest, BridgeAndPageSocketsGetTheirHelloThenFramesBothWays) {
    auto server = start();
    ASSERT_TRUE(server);
    // Declared before the clients that use it, so it is destroyed after them.
    SerialQueue queue("ostrel.test");
    FrameClient bridge(queue, server->boundPorts().http, "/bridge");
    FrameClient pageClient(queue, server->boundPorts().http, "/page?x=1");
    // Waiting for both hellos also makes sure that both sockets are connected before the server
    // broadcasts below, so no frame is sent too early to be heard.
    ASSERT_TRUE(waitUntil([&] { return !bridge.received().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !pageClient.received().empty(); }));
    EXPECT_EQ(bridge.received().front(), R"({"t":"hello"})");
    EXPECT_EQ(pageClient.received().front(), R"({"t":"page"})");

    EXPECT_TRUE(bridge.send(R"({"t":"send","hex":"90 24 7F"})"));
    EXPECT_TRUE(pageClient.send(R"({"t":"press"})"));
    ASSERT_TRUE(waitUntil([&] { return !recorder.bridge().empty() && !recorder.page().empty(); }));
    // Comparing the whole vector, not just its first entry, shows that neither handler got the
    // other socket's frame.
    EXPECT_EQ(recorder.bridge(), std::vector<std::string>{R"({"t":"send","hex":"90 24 7F"})"});
    EXPECT_EQ(recorder.page(), std::vector<std::string>{R"({"t":"press"})"});

    for (int i = 0; i < 3; ++i) {
        server->sendToBridges(R"({"t":"led","id":)" + std::to_string(i) + R"(,"v":1})");
    }
    server->sendToPages(R"({"t":"ui"})");
    // The hello and three LED frames make four, so index 3 holds the last one, id 2. The page has
    // its hello and one ui frame.
    ASSERT_TRUE(waitUntil([&] { return bridge.received().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return pageClient.received().size() == 2; }));
    EXPECT_EQ(bridge.received()[3], R"({"t":"led","id":2,"v":1})");
    EXPECT_EQ(pageClient.received()[1], R"({"t":"ui"})");
    // A frame that should not come cannot be waited for, so this gives a stray one time to arrive
    // before counting again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bridge.received().size(), 4U) << "a page frame reached the bridge";
}

// A plain WebSocket client on the audio port; a small receive buffer, so that what the kernel
// holds for a listener that stops reading is a fraction of a second.
struct AudioListener {
    explicit AudioListener(std::uint16_t port) : ws(context) {
        auto& socket = ws.next_layer();
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(4096));
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        ws.handshake("127.0.0.1", "/");
    }
    // The packet's sequence number; fails the test on a text frame or a wrong size.
    std::uint32_t next() {
        const auto packets = message();
        EXPECT_EQ(packets.size(), 1U);
        return packets.empty() ? 0 : packets.front();
    }
    // The sequence numbers of the packets in the next message, which may hold several; fails the
    // test on a text frame or a size that is not whole packets.
    std::vector<std::uint32_t> message() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_TRUE(ws.got_binary());
        EXPECT_EQ(buffer.size() % packetBytes, 0U);
        std::vector<std::uint32_t> sequences;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
        for (std::size_t at = 0; at + packetBytes <= buffer.size(); at += packetBytes) {
            std::uint32_t sequence = 0;
            std::memcpy(&sequence, bytes + at, sizeof sequence);
            sequences.push_back(sequence);
        }
        return sequences;
    }
    asio::io_context context;
    websocket::stream<tcp::socket> ws;
};

TEST_F(EmulatorServerTest, AudioArrivesAtRealTimeInBinaryPacketsToEveryListener) {
    auto server = start();
    ASSERT_TRUE(server);
    // The mix keeps time with nobody listening: 300 ms are some 50 packets.
    std::this_thread::sleep_for(300ms);
    AudioListener first(server->boundPorts().audio);
    AudioListener second(server->boundPorts().audio);
    // With some 50 packets rendered before anyone connected, the first number heard is well above
    // 25. If rendering began with the first listener, it would be near 0.
    EXPECT_GT(first.next(), 25U);
    auto begin = std::chrono::steady_clock::now();
    std::int64_t packets = 0;
    while (std::chrono::steady_clock::now() - begin < 1s) {
        first.next();
        ++packets;
    }
    // Measured again after the loop, because the last next() can block past the one-second mark
    // and its packet is counted.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double frames = static_cast<double>(packets * AudioPacer::packetFrames);
    // Real time: never ahead of the clock beyond what was waiting when the count began, and not
    // far behind it even on a loaded machine.
    EXPECT_LE(frames, seconds * 44100 + 40 * AudioPacer::packetFrames);
    EXPECT_GE(frames, seconds * 44100 * 0.6);
    // The second listener hears the same stream, in order.
    std::uint32_t earlier = second.next();
    EXPECT_GT(second.next(), earlier);
}

// An emulator with nothing to mix sends its silence a few packets to a message, waking a few
// dozen times a second rather than 172; a sound that input starts goes out packet by packet again
// from the next packet on, behind the silence gathered so far, with not a packet of the stream
// lost on the way.
TEST_F(EmulatorServerTest, SilenceGoesOutInBatchesUntilInputStartsASound) {
    std::atomic<bool> silent = true;
    auto server = start({0, 0, 0}, [&] { return silent.load(); });
    ASSERT_TRUE(server);
    AudioListener listener(server->boundPorts().audio);
    std::vector<std::uint32_t> stream;
    auto take = [&] {
        const auto packets = listener.message();
        stream.insert(stream.end(), packets.begin(), packets.end());
        return packets.size();
    };
    // Past the two seconds of silence after which batches begin.
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < 2500ms) {
        take();
    }
    int messages = 0;
    std::size_t largest = 0;
    const auto counted = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - counted < 1s) {
        largest = std::max(largest, take());
        ++messages;
    }
    EXPECT_EQ(largest, 8U);
    EXPECT_LE(messages, 30) << "a second of silence in 8-packet batches is some 22 messages";

    SerialQueue queue("ostrel.test");
    FrameClient bridge(queue, server->boundPorts().http, "/bridge");
    ASSERT_TRUE(waitUntil([&] { return !bridge.received().empty(); }));
    // The bridge's frame starts a sound (the mix says so from then on).
    silent = false;
    ASSERT_TRUE(bridge.send(R"({"t":"send","hex":"99 25 7F"})"));
    ASSERT_TRUE(waitUntil([&] { return !recorder.bridge().empty(); }));
    // What was gathered when the frame came went out before it was handled; the first packet
    // rendered after it, where its sound starts, goes out on its own, and so do those after it.
    const std::uint32_t first = recorder.renderedAtBridgeFrame;
    while (stream.empty() || stream.back() + 1 < first) {
        take();
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(take(), 1U) << "message " << i << " after the frame";
    }
    for (std::size_t i = 1; i < stream.size(); ++i) {
        ASSERT_EQ(stream[i], stream[i - 1] + 1) << "packet " << i << " of the stream";
    }
}

TEST_F(EmulatorServerTest, AListenerThatStopsReadingLosesAudioAndTheServerStaysResponsive) {
    auto server = start();
    ASSERT_TRUE(server);
    AudioListener listener(server->boundPorts().audio);
    for (int i = 0; i < 10; ++i) {
        listener.next();
    }
    std::this_thread::sleep_for(2s);
    // Still serving while the listener's socket is full.
    EXPECT_EQ(request(server->boundPorts().http, "/touch").result(), http::status::ok);

    // Taken before the first read after the pause, so a packet with a lower number was rendered
    // while the listener was not reading.
    std::uint32_t renderedAtResume = recorder.packetsRendered.load();
    std::uint32_t previous = listener.next();
    // Starts at 1 for the packet already read into previous.
    int stale = 1;
    std::uint32_t largestGap = 0;
    // Reads through the old packets and stops at the first one rendered after the resume. Packets
    // in unbroken order differ by 1; reading 69 and then 230 gives a gap of 161, which means 160
    // packets were dropped in between.
    for (std::uint32_t sequence = listener.next(); sequence < renderedAtResume;
         sequence = listener.next()) {
        largestGap = std::max(largestGap, sequence - previous);
        previous = sequence;
        ++stale;
    }
    // 2 s are 344 packets; what waited is the backlog and the sockets' small buffers.
    EXPECT_LT(stale, 120) << "a burst of old audio after the pause";
    EXPECT_GT(largestGap, 100U) << "no packets were dropped while the listener did not read";
}

// The audio faults the tests ask for: a stall sends nothing for its time on connections that
// stay open, then the stream goes on where the mix is by then; a cut closes every listener, and
// the port takes new ones.
TEST_F(EmulatorServerTest, AnAudioStallHoldsThePacketsBackAndACutClosesEveryListener) {
    auto server = start();
    ASSERT_TRUE(server);
    AudioListener listener(server->boundPorts().audio);
    std::uint32_t previous = listener.next();
    server->stallAudio(600ms);
    // The stream read for a second: what was on its way, the gap, and the stream going on.
    std::uint32_t largestGap = 0;
    std::uint32_t afterGap = 0;
    std::uint32_t sequence = 0;
    for (const auto begin = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - begin < 1s; previous = sequence) {
        sequence = listener.next();
        if (sequence - previous > largestGap) {
            largestGap = sequence - previous;
            afterGap = 0;
        } else {
            ++afterGap;
        }
    }
    // 600 ms are 103 packets.
    EXPECT_GT(largestGap, 80U) << "no gap in the stream";
    EXPECT_GT(afterGap, 10U) << "the stream did not go on after the stall";

    // A stall of 0 ends the one under way.
    server->stallAudio(30s);
    server->stallAudio(0ms);
    const std::uint32_t renderedAtEnd = recorder.packetsRendered.load();
    const auto ending = std::chrono::steady_clock::now();
    for (sequence = listener.next(); sequence < renderedAtEnd + 5; sequence = listener.next()) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 10s);

    AudioListener other(server->boundPorts().audio);
    other.next();
    server->cutAudio();
    boost::system::error_code error;
    for (int read = 0; !error && read < 1000; ++read) {
        beast::flat_buffer buffer;
        listener.ws.read(buffer, error);
    }
    EXPECT_TRUE(error) << "the listener was not cut off";
    error = {};
    for (int read = 0; !error && read < 1000; ++read) {
        beast::flat_buffer buffer;
        other.ws.read(buffer, error);
    }
    EXPECT_TRUE(error) << "the second listener was not cut off";
    AudioListener after(server->boundPorts().audio);
    after.next();
}

TEST_F(EmulatorServerTest, StopCommandSavesAnswersClosesEverySocketAndEndsWait) {
    // A command ends at a newline, with or without a carriage return, or when the client closes
    // its sending side, as the last case does.
    const std::vector<std::pair<std::string, bool>> commands = {
        {"stop\n", false}, {"stop\r\n", false}, {"stop", true}};
    for (const auto& [command, closeOurSide] : commands) {
        // The fixture lives across all three rounds, so the count has to be cleared for the check
        // that each stop calls the handler once.
        recorder.stops = 0;
        auto server = start();
        ASSERT_TRUE(server);
        auto ports = server->boundPorts();
        AudioListener listener(ports.audio);
        listener.next();
        // Reads on, as a live listener does, until the server closes.
        auto closed = std::async(std::launch::async, [&] {
            beast::flat_buffer buffer;
            boost::system::error_code error;
            while (!error) {
                listener.ws.read(buffer, error);
                buffer.clear();
            }
            return std::pair(error, listener.ws.reason().code);
        });
        // wait() blocks until the server has stopped, so it needs a thread of its own while the
        // command is sent from this one.
        auto waited = std::async(std::launch::async, [&] { server->wait(); });
        EXPECT_EQ(control(ports.control, command, closeOurSide), "Stopped\n");
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready) << command;
        EXPECT_EQ(recorder.stops, 1);
        ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
        auto [error, code] = closed.get();
        EXPECT_EQ(error, websocket::error::closed) << error.message();
        EXPECT_EQ(code, websocket::close_code::going_away);
        asio::io_context context;
        tcp::socket probe(context);
        // Reuses error from the listener's result. connect overwrites it and clears it on success,
        // so the earlier closed error cannot satisfy the check below.
        probe.connect({asio::ip::make_address_v4("127.0.0.1"), ports.http}, error);
        EXPECT_TRUE(error) << "still listening after stop";
    }
}

TEST_F(EmulatorServerTest, AProbeOrAnUnknownCommandChangesNothing) {
    auto server = start();
    ASSERT_TRUE(server);
    auto port = server->boundPorts().control;
    {
        // Connects and hangs up without sending a byte when the scope ends.
        asio::io_context context;
        auto probe = connectTo(context, port);
    }
    EXPECT_EQ(control(port, "status\n"), "error: unknown command\n");
    // One letter too many: the command has to match as a whole, not by its beginning.
    EXPECT_EQ(control(port, "stopp", true), "error: unknown command\n");
    // There is no newline to end this one, yet an answer is expected, so the server cannot wait
    // for a line end without limit.
    EXPECT_EQ(control(port, std::string(1000, 'x')), "error: unknown command\n");
    EXPECT_EQ(recorder.stops, 0);
    EXPECT_EQ(request(server->boundPorts().http, "/touch").result(), http::status::ok);
}

TEST_F(EmulatorServerTest, StopFromAnotherThreadEndsWait) {
    auto server = start();
    ASSERT_TRUE(server);
    auto waited = std::async(std::launch::async, [&] { server->wait(); });
    // This may run before the other thread has entered wait(), so wait() must also return when the
    // stop came first.
    server->stop();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(recorder.stops, 0) << "only the control command saves";
}

TEST_F(EmulatorServerTest, APortThatIsTakenIsNamedInTheError) {
    auto first = start();
    ASSERT_TRUE(first);
    auto taken = first->boundPorts();
    for (auto ports :
         {EmulatorServer::Ports{taken.http, 0, 0}, EmulatorServer::Ports{0, taken.control, 0},
          EmulatorServer::Ports{0, 0, taken.audio}}) {
        // Two of the three ports are 0, so the sum is the one that is taken.
        std::uint16_t port = ports.http + ports.control + ports.audio;
        // Empty handlers are enough, since this start is expected to fail while first still holds
        // the port.
        auto second = EmulatorServer::start(ports, pageDir, {});
        ASSERT_FALSE(second.has_value());
        // The colon ends the number, so port 5554 would not be matched by a message about port
        // 55541.
        EXPECT_NE(second.error().find("port " + std::to_string(port) + ":"), std::string::npos)
            << second.error();
    }
    EXPECT_EQ(request(taken.http, "/touch").result(), http::status::ok);
}

} // namespace
} // namespace ostrel
