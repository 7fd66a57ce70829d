#include "RunnerHarness.h"

#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "tests/platform/LoopbackUp.h"
#include "virtualtouch/AlsaVirtualTouch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

// The bridge on the ALSA sequencer, finding a stand-in Touch as it would find the hardware.
class BridgeRunnerAlsaTest : public RunnerHarness {
protected:
    void SetUp() override {
        // Skipping returns from here, so the base SetUp does not run, but GoogleTest still calls
        // TearDown.
        if (!AlsaVirtualTouch::sequencerAvailable()) {
            GTEST_SKIP() << "no ALSA sequencer on this machine";
        }
        RunnerHarness::SetUp();
        useMidiSystem(makeMidiSystem(MidiBackend::Alsa));
    }
    void TearDown() override {
        RunnerHarness::TearDown();
        touch_close();
        useMidiSystem(nullptr);
    }

    bool ledReached(AlsaVirtualTouch& touch) {
        const auto received = touch.received(0);
        return std::any_of(received.begin(), received.end(),
                           [](const Bytes& b) { return isPlayLed(b) && b[2] != 0; });
    }
};

TEST_F(BridgeRunnerAlsaTest, HearsAPadBeforeAndAfterAReplugAndLightsTheTouch) {
    AlsaVirtualTouch touch;
    ASSERT_TRUE(touch.plugged());
    startConnected();
    ASSERT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));

    ASSERT_TRUE(touch.send(0, padOne));
    EXPECT_TRUE(waitUntil([&] { return serverReceived(R"({"t":"send","hex":"99 25 64"})"); }));
    server.sendText(playLedOn);
    EXPECT_TRUE(waitUntil([&] { return ledReached(touch); }));

    touch.unplug();
    ASSERT_TRUE(waitUntil([&] { return logged("MPC Touch MIDI disconnected"); }));
    ASSERT_TRUE(touch.plug());
    ASSERT_TRUE(waitUntil([&] { return runner->state().touchConnected; }));
    EXPECT_TRUE(loggedStartingWith("MPC Touch MIDI (re)connected ("));

    // The last byte differs from padOne's (30, not 64), so a frame from before the replug cannot
    // satisfy this wait.
    ASSERT_TRUE(touch.send(0, {0x99, 0x25, 0x30}));
    EXPECT_TRUE(waitUntil([&] { return serverReceived(R"({"t":"send","hex":"99 25 30"})"); }));
    // The Touch-up step repaints the lights the emulator reported before the replug.
    EXPECT_TRUE(waitUntil([&] { return ledReached(touch); }));
}

} // namespace
} // namespace ostrel
