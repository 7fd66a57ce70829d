/*
 * Runs a BridgeRunner between a virtual MPC Touch and a WebSocket test server and checks what
 * comes out at either end. Tests put packets in with midi->feed and frames in with
 * server.sendText, then poll with waitUntil, because the effects show up some time after the call
 * that caused them. Other tests cover the runner's life: losing the socket, a Touch plugged in
 * late, stopping, refusing to start, and verbose logging. The recorded states are read under
 * linesLock.
 */
#include "RunnerHarness.h"

#include "config/JSONValue.h"
#include "runtime/BridgeLock.h"
#include "tests/midi/VirtualTouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Expected once per Touch coming up, whereas the PLAY LED is sent again by the refreshes.
const Bytes startupFirst = {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7};

// The runner on a virtual MPC Touch.
class BridgeRunnerTest : public VirtualTouchRunnerHarness {
protected:
    std::vector<Bytes> sentToPublic() const { return midi->sent(touch.publicDestination); }
    long countSent(const Bytes& bytes) const {
        const auto sent = sentToPublic();
        return std::count(sent.begin(), sent.end(), bytes);
    }
    // Counts PLAY LED messages at any level, dark ones included; a test that needs the light on
    // also checks b[2].
    long countPlayLed() const {
        const auto sent = sentToPublic();
        return std::count_if(sent.begin(), sent.end(), isPlayLed);
    }
};

// A frame that does not parse, has no "t", or has a "t" that is not a string gives false: each
// check guards the dereference after it, so their order matters.
bool isStatusObject(const std::string& frame) {
    auto json = JSONValue::parse(frame);
    return json && json->get("t") != nullptr && json->get("t")->stringValue() != nullptr &&
           *json->get("t")->stringValue() == "ui";
}

TEST_F(BridgeRunnerTest, PadReachesTheEmulatorAndTheEmulatorsLedReachesTheTouchPaced) {
    startConnected();
    EXPECT_TRUE(logged("MPC Touch MIDI connected (2 input port(s))"));
    EXPECT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));

    midi->feed(touch.publicSource, padOne);
    EXPECT_TRUE(waitUntil([&] { return serverReceived(R"({"t":"send","hex":"99 25 64"})"); }));

    server.sendText(playLedOn);
    // The level has to be non-zero. The Touch is sent PLAY LED messages on coming up, before the
    // emulator has shown anything, so a message alone would not prove that playLedOn got through.
    EXPECT_TRUE(waitUntil([&] {
        const auto sent = sentToPublic();
        return std::any_of(sent.begin(), sent.end(),
                           [](const Bytes& b) { return isPlayLed(b) && b[2] != 0; });
    }));
}

TEST_F(BridgeRunnerTest, TheStatusObjectIsTheFirstFrameOfEveryConnection) {
    startConnected();
    EXPECT_TRUE(isStatusObject(server.received().front())) << server.received().front();

    // The count so far is also the index of the next connection's first frame: with 1 frame
    // received, the new status object is received()[1].
    const std::size_t before = server.received().size();
    server.closeAll();
    ASSERT_TRUE(waitUntil([&] { return server.received().size() > before; }));
    EXPECT_EQ(server.acceptedCount(), 2);
    EXPECT_TRUE(isStatusObject(server.received()[before])) << server.received()[before];
    EXPECT_TRUE(logged("bridge socket closed; reconnecting every 1 s"));

    std::lock_guard guard(linesLock);
    // State is {touchConnected, socketConnected}, so this is the socket lost with the Touch still
    // there. The search for {true, true} then starts from that point, or the first connection's
    // own state would satisfy it.
    const auto closed = std::find(states.begin(), states.end(), BridgeRunner::State{true, false});
    ASSERT_NE(closed, states.end());
    EXPECT_NE(std::find(closed, states.end(), BridgeRunner::State{true, true}), states.end());
}

// The session's tests hold the Touch-up delay, the refresh schedule and a Touch gone within the
// delay on the virtual clock; here the runner carries them out on a Touch that comes later.
TEST_F(BridgeRunnerTest, ATouchPluggedLaterIsBroughtUpThenRefreshed) {
    midi->unplug(touch.device);
    makeRunner(options());
    ASSERT_TRUE(runner->start().has_value());
    EXPECT_TRUE(logged("MPC Touch not found; waiting for it to appear"));
    EXPECT_FALSE(runner->state().touchConnected);

    // Taken before plugging in, so the measured time can only come out longer than the real delay.
    // A slow machine or a late poll therefore cannot break the lower bound checked at the end.
    const auto plugged = Clock::now();
    midi->plug(touch.device);
    ASSERT_TRUE(
        waitUntil([&] { return logged("MPC Touch MIDI (re)connected (2 input port(s))"); }));
    EXPECT_TRUE(runner->state().touchConnected);

    // The PLAY LED goes out when the Touch comes up and again with the refreshes (the paced
    // output may merge two refreshes that wait together on a busy machine, never all three).
    std::optional<Clock::duration> first;
    ASSERT_TRUE(waitUntil([&] {
        if (!first && countPlayLed() > 0) {
            first = Clock::now() - plugged;
        }
        return countPlayLed() >= 2;
    }));
    EXPECT_EQ(countSent(startupFirst), 1);
    ASSERT_TRUE(first);
    EXPECT_GE(*first, BridgeSession::touchUpDelay);
}

TEST_F(BridgeRunnerTest, StopWaitsForPendingOutputAndLeavesEveryLightOff) {
    startConnected();
    ASSERT_TRUE(waitUntil([&] { return countPlayLed() >= 1; }));
    std::string leds;
    // Builds "1":1,"2":1 and so on up to "60":1, enough LEDs that some may still be waiting in the
    // paced output when stop() is called.
    for (int id = 1; id <= 60; ++id) {
        leds += (leds.empty() ? "" : ",") + ("\"" + std::to_string(id) + "\":1");
    }
    server.sendText(R"({"t":"hello","vm":true,"leds":{)" + leds + "}}");
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = sentToPublic();
        return std::any_of(sent.begin(), sent.end(),
                           [](const Bytes& b) { return b[0] == 0xB0 && b[2] != 0; });
    }));

    // What was sent is read straight after stop() with no waitUntil, so stop() must not return
    // before its last messages are out.
    runner->stop();
    const auto sent = sentToPublic();
    // Later messages overwrite earlier ones, leaving each LED's final level: 1 then 0 ends at 0,
    // while a lit message sent after the dark one would end at 1 and fail.
    std::map<int, int> lastLevel;
    for (const Bytes& b : sent) {
        if (b.size() == 3 && b[0] == 0xB0) {
            lastLevel[b[1]] = b[2];
        }
    }
    ASSERT_FALSE(lastLevel.empty());
    for (const auto& [led, level] : lastLevel) {
        EXPECT_EQ(level, 0) << "LED " << led << " left lit";
    }
    EXPECT_EQ(midi->sessionObjectCount(), 0);
}

TEST_F(BridgeRunnerTest, RefusalsComeBeforeAnyPortOpens) {
    // Held until the end of the test, so all three refusals below happen with the lock taken.
    auto held = BridgeLock::acquire();
    ASSERT_TRUE(held.has_value());

    makeRunner(options());
    auto refused = runner->start();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().exitCode(), 2);
    EXPECT_EQ(refused.error().description(),
              "refusing to start: another Ostrel bridge or app is already running (lock " +
                  BridgeLock::defaultPath() + ")");
    EXPECT_EQ(midi->sessionObjectCount(), 0);

    // The URL is checked before the lock: a bad one is reported even while the lock is held.
    BridgeOptions badURL = options();
    badURL.serverURL = "not a url";
    makeRunner(badURL);
    auto bad = runner->start();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().description(), "configuration error: bad server URL not a url");
    EXPECT_EQ(bad.error().exitCode(), 1);

    // The lock is still held, yet the error is about configuration, so the profile too has to be
    // read before the lock is tried.
    BridgeOptions missing = options();
    missing.profilePath = stateHome.path() + "/absent.json";
    makeRunner(missing);
    auto unreadable = runner->start();
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().description().starts_with("configuration error: "));
    EXPECT_EQ(server.acceptedCount(), 0);
}

TEST_F(BridgeRunnerTest, StartAndStopAreIdempotentAndTheLockIsFreeAfterStop) {
    startConnected();
    // A second start() reports success without opening another connection.
    EXPECT_TRUE(runner->start().has_value());
    EXPECT_EQ(server.acceptedCount(), 1);
    runner->stop();
    runner->stop();
    EXPECT_TRUE(BridgeLock::acquire().has_value());
}

TEST_F(BridgeRunnerTest, VerboseLogsPacketsSendsAndLatencyOfTouchInitiatedTraffic) {
    BridgeOptions verbose = options();
    verbose.verbose = true;
    makeRunner(verbose, 200ms);
    ASSERT_TRUE(runner->start().has_value());
    // The pad is played only once the socket is up, since the latency line needs a frame that was
    // really sent.
    ASSERT_TRUE(waitUntil([&] { return runner->state().socketConnected; }));

    midi->feed(touch.publicSource, padOne);
    // n=1 counts the pad alone; the status object sent on connecting is not Touch traffic. By then
    // the packet has come in and gone out, so the two lines below are checked without waiting.
    EXPECT_TRUE(waitUntil(
        [&] { return loggedStartingWith("latency Touch packet -> WebSocket send: n=1 p50="); }));
    EXPECT_TRUE(logged("in  Public 99 25 64"));
    EXPECT_TRUE(logged("out Sample 99 25 64"));
}

} // namespace
} // namespace ostrel
