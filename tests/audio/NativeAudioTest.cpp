// Native audio as the app runs it: the stream over a real WebSocket from a loopback server, on a
// device in virtual time.
#include "CoreHarness.h"

#include "audio/NativeAudio.h"
#include "tests/support/TempDirectory.h"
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
using testing::pcm;

std::string bytesOf(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A port nobody listens on (free a moment ago).
std::uint16_t unusedPort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Each test calls make() with the options it needs, then starts audio itself. The log callback
// writes to mutex and lines, which are declared after audio and so destroyed before it; that is
// why TearDown stops audio while both still exist.
class NativeAudioTest : public ::testing::Test {
protected:
    // Native audio on a clocked output, its log lines recorded.
    std::shared_ptr<NativeAudio> make(std::uint16_t port, std::optional<std::string> settings = {},
                                      std::optional<AudioOutputError> startError = {}) {
        // The output moves into NativeAudio, and the test keeps a bare pointer to drive its clock
        // and read what was scheduled. The pointer must not be used once audio has been let go.
        auto owned = std::make_unique<ClockedAudioOutput>(44100, startError);
        output = owned.get();
        NativeAudio::Options options;
        options.port = port;
        options.settingsPath = folder.write("settings.json", settings.value_or(""));
        // With both at 100 ms, a 300 ms sleep in a test spans about three retries or diagnostics
        // lines, time enough for an unwanted one to show.
        options.reconnectDelay = 100ms;
        options.diagnosticsPeriod = 100ms;
        audio = NativeAudio::create(std::move(owned), options);
        // Set before make() returns, hence before start(), so the first lines are caught. The lock
        // is needed because lines are also logged while the test's thread reads them.
        audio->log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        return audio;
    }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::size_t count(const std::string& prefix) {
        auto all = log();
        return std::ranges::count_if(all, [&](const auto& l) { return l.starts_with(prefix); });
    }

    void TearDown() override {
        if (audio) {
            audio->stop();
        }
    }

    testing::TempDirectory folder;
    WebSocketTestServer server;
    std::shared_ptr<NativeAudio> audio;
    ClockedAudioOutput* output = nullptr;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(NativeAudioTest, DeviceFailureIsHandedBackAndNothingStarts) {
    make(server.port(), std::nullopt, AudioOutputError{"device busy"});
    auto started = audio->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description(), "device busy");
    // Three reconnection delays: a connection tried in spite of the failed start would reach the
    // server in this time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.acceptedCount(), 0);
    EXPECT_TRUE(log().empty());
}

// A message one byte beyond what the queue can hold fails the connection before its bytes are
// read, so none of it is played; one at the limit is played whole.
TEST_F(NativeAudioTest, AMessageOverTheSizeLimitFailsTheConnectionAndOneAtItIsPlayed) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    server.sendBinary(std::string(NativeAudio::maxMessageBytes + 1, '\x10'));
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 2 && server.openCount() == 1; }));
    EXPECT_EQ(count("NATIVE AUDIO connection: the stream sent a message over 65536 bytes"), 1u)
        << ::testing::PrintToString(log());
    ASSERT_TRUE(waitUntil([&] { return !server.closeCodes().empty(); }));
    // 1009 is WebSocket's close code for a message too big to process.
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1009});

    // A stereo frame of 16-bit samples takes 4 bytes, so this message is exactly 65536 bytes, or
    // 16384 frames.
    server.sendBinary(bytesOf(pcm(NativeAudio::maxMessageBytes / 4)));
    ASSERT_TRUE(waitUntil([&] { return output->framesScheduled() > 0; }));
    // Behind the cushion of silence a start leaves where one message holds the whole target.
    EXPECT_EQ(output->framesScheduled(),
              NativeAudioCore::latenessAllowance + NativeAudioCore::maxQueued);
    EXPECT_EQ(audio->counters().framesReceived, NativeAudioCore::maxQueued);
    EXPECT_EQ(count("NATIVE AUDIO connection: "), 1u);
}

TEST_F(NativeAudioTest, PlaysTheStreamAtTheTargetFromTheSetting) {
    make(server.port(), R"({"audioTargetFrames": 300})");
    ASSERT_TRUE(audio->start());
    // Taken once, with no waiting: the device, latency and queue lines must be written in this
    // order before start() returns.
    const auto started = log();
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(started[0], "NATIVE AUDIO clocked test output output 44100.0 Hz / 2 channels; PCM "
                          "44100 Hz stereo");
    EXPECT_EQ(started[1], "NATIVE AUDIO output presentationLatency=0 ms (diagnostic)");
    ASSERT_GE(started.size(), 3u);
    EXPECT_TRUE(started[2].starts_with("NATIVE AUDIO queue ostrel.audio: ")) << started[2];
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    EXPECT_EQ(audio->counters().targetFrames, 300);

    // 300 frames cut mid-frame across messages, with text among them.
    const auto bytes = bytesOf(pcm(300, -16384));
    // The 1200 bytes go out as 401, 398 and 401. The first message ends one byte into the 101st
    // frame and the second three bytes into the 200th, so left-over bytes must be joined to the
    // next binary message, and the text between must not disturb them.
    server.sendBinary(bytes.substr(0, 401));
    server.sendText("not audio");
    server.sendBinary(bytes.substr(401, 398));
    server.sendBinary(bytes.substr(799));
    ASSERT_TRUE(waitUntil([&] { return output->isPlaying(); }));
    // No cushion this time: the target was reached over several messages, not by a single one
    // holding all of it.
    EXPECT_EQ(output->framesScheduled(), 300);
    EXPECT_EQ(audio->counters().queued, 300);
    // The peak is 16384 / 32768 = 0.5 and belongs to one diagnostics period: one line shows it and
    // later ones fall back to 0.0. The queue stays at 300 because the device's time stands still
    // until advance().
    EXPECT_TRUE(waitUntil([&] {
        return count("NATIVE AUDIO received=300 frames queued=300 peak=0.5 playing=true "
                     "target=300 underruns=0 trimmed=0 stretched=0") == 1 &&
               count("NATIVE AUDIO received=300 frames queued=300 peak=0.0 ") > 0;
    })) << ::testing::PrintToString(log());

    output->advance(1s);
    EXPECT_TRUE(waitUntil([&] { return audio->counters().queued == 0; }));
    EXPECT_EQ(audio->counters().underruns, 1);
}

TEST_F(NativeAudioTest, TargetChangesAreLoggedOnce) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    audio->setTarget(1024);
    audio->setTarget(512);
    audio->setTarget(512);
    ASSERT_TRUE(waitUntil([&] { return audio->counters().targetFrames == 512; }));
    EXPECT_EQ(count("NATIVE AUDIO buffer target set to "), 1u);
    EXPECT_EQ(count("NATIVE AUDIO buffer target set to 512 frames"), 1u);
}

TEST_F(NativeAudioTest, ALostConnectionStartsAfreshAndOldReportsDoNotCount) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    server.sendBinary(bytesOf(pcm(2000)));
    server.sendBinary(bytesOf(pcm(1)).substr(0, 2)); // half a frame left over
    // The start's cushion of silence is queued too.
    constexpr std::int64_t cushion = NativeAudioCore::latenessAllowance;
    ASSERT_TRUE(waitUntil([&] { return audio->counters().queued == cushion + 2000; }));

    server.abortAll();
    ASSERT_TRUE(waitUntil([&] { return count("NATIVE AUDIO connection: ") == 1; }));
    EXPECT_FALSE(output->isPlaying());
    EXPECT_EQ(audio->counters().queued, 0);
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 2; }));
    // 99 and a half frames: with the old half frame still in front they would make 100.
    server.sendBinary(bytesOf(pcm(100)).substr(0, 398));
    // framesScheduled runs on across connections: 2000 frames from the old one and 99 from the
    // new. So few frames do not start the player, so there is no second cushion.
    ASSERT_TRUE(waitUntil([&] { return output->framesScheduled() == cushion + 2099; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->framesScheduled(), cushion + 2099)
        << "the half frame was dropped with the old connection";

    output->advance(1s); // the old buffers' reports, late
    std::this_thread::sleep_for(200ms);
    // The 2000 frames dropped with the old connection are reported only now; taking them off the
    // new queue would spoil its 99.
    EXPECT_EQ(audio->counters().queued, 99);
    EXPECT_EQ(audio->counters().framesReceived, 2099);
}

TEST_F(NativeAudioTest, ALostOutputIsOpenedAgainEverySecondWhileTheStreamStaysConnected) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    server.sendBinary(bytesOf(pcm(1500)));
    ASSERT_TRUE(waitUntil([&] { return output->isPlaying(); }));

    output->lose("the server is gone");
    ASSERT_TRUE(waitUntil([&] { return audio->status().outputLost; }));
    EXPECT_FALSE(audio->status().playing);
    // 20000 frames in all against room for 16384, yet each message of 20000 bytes is within the
    // size limit, so the connection has no reason to fail.
    for (int i = 0; i < 4; ++i) {
        server.sendBinary(bytesOf(pcm(5000))); // more than the queue holds
    }
    // Two tries at least fail meanwhile; the loss is said once, the stream is not touched.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count("NATIVE AUDIO output lost: the server is gone; trying again every 1 s"), 1u)
        << ::testing::PrintToString(log());
    EXPECT_EQ(count("NATIVE AUDIO output lost: "), 1u);
    // What arrives while the output is lost is thrown away and not counted as received, so the
    // count stays at the 1500 from before.
    EXPECT_EQ(audio->counters().queued, 0);
    EXPECT_EQ(audio->counters().framesReceived, 1500);
    EXPECT_TRUE(waitUntil([&] {
        return count("NATIVE AUDIO received=1500 frames queued=0 peak=0.0 "
                     "playing=false ") > 0;
    }));
    EXPECT_EQ(server.acceptedCount(), 1);
    EXPECT_EQ(count("NATIVE AUDIO connection: "), 0u);

    // The output is tried only once a second, so its return is noticed at the next try; hence the
    // 3 s allowed.
    output->comeBack();
    ASSERT_TRUE(
        waitUntil([&] { return count("NATIVE AUDIO output back: clocked test output") == 1; }, 3s))
        << ::testing::PrintToString(log());
    EXPECT_FALSE(audio->status().outputLost);
    server.sendBinary(bytesOf(pcm(1024)));
    ASSERT_TRUE(waitUntil([&] { return output->isPlaying(); }));
    EXPECT_EQ(audio->counters().queued, NativeAudioCore::latenessAllowance + 1024)
        << "the message and the start's cushion";
    EXPECT_EQ(audio->status(),
              (NativeAudio::Status{true, false, true, 1024, 1024, "clocked test output"}));
}

TEST_F(NativeAudioTest, RetriesARefusedConnectionLoggingEachAttempt) {
    make(unusedPort());
    ASSERT_TRUE(audio->start());
    // Each refused attempt writes its own line, so three lines mean at least two retries.
    ASSERT_TRUE(waitUntil([&] { return count("NATIVE AUDIO connection: ") >= 3; }));
    EXPECT_EQ(count("NATIVE AUDIO connection: Connection refused"),
              count("NATIVE AUDIO connection: "));
}

TEST_F(NativeAudioTest, StopClosesGoingAwayAndKeepsTheCounters) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    server.sendBinary(bytesOf(pcm(1500)));
    ASSERT_TRUE(waitUntil([&] { return output->isPlaying(); }));

    audio->stop();
    EXPECT_FALSE(output->isPlaying());
    // 1001 is WebSocket's code for an endpoint going away, so the server can tell a stop from a
    // broken connection.
    EXPECT_TRUE(waitUntil([&] { return server.closeCodes() == std::vector<std::uint16_t>{1001}; }))
        << ::testing::PrintToString(server.closeCodes());
    const auto counters = audio->counters();
    EXPECT_EQ(counters.framesReceived, 1500);
    EXPECT_EQ(counters.queued, 0);

    // The baseline for what follows: neither the device's late reports nor three periods of
    // diagnostics and reconnection may add a line or change a counter.
    const auto linesAtStop = log().size();
    output->advance(1s); // reports after the stop
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log().size(), linesAtStop) << "no diagnostics and no reconnection after stop";
    EXPECT_EQ(server.acceptedCount(), 1);
    EXPECT_EQ(audio->counters(), counters);
}

TEST_F(NativeAudioTest, DroppingItWithoutStopEndsEverything) {
    make(server.port());
    ASSERT_TRUE(audio->start());
    ASSERT_TRUE(waitUntil([&] { return server.openCount() == 1; }));
    // make()'s result was not kept, so this is the test's last reference. The server seeing the
    // connection go shows that work in progress does not keep the object alive. The pointer in
    // output is not used after this.
    audio.reset();
    EXPECT_TRUE(waitUntil([&] { return server.openCount() == 0; }));
}

} // namespace
} // namespace ostrel
