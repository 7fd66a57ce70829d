#include "RunnerHarness.h"

#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "tests/platform/AlsaTouchStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

// The throw-away VM that lends these tests a sequencer boots with its loopback interface down,
// and the emulator's stand-in listens on 127.0.0.1: bring it up before any server binds. A machine
// whose loopback is up (any real one) is left alone.
class LoopbackUp : public ::testing::Environment {
public:
    void SetUp() override {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
        if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
            request.ifr_flags |= IFF_UP;
            ::ioctl(fd, SIOCSIFFLAGS, &request);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
const auto* const loopbackUp = ::testing::AddGlobalTestEnvironment(new LoopbackUp);

// The bridge on the ALSA sequencer, finding a stand-in Touch as it would find the hardware.
class BridgeRunnerAlsaTest : public RunnerHarness {
protected:
    void SetUp() override {
        if (!AlsaTouchStandIn::sequencerAvailable()) {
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

    bool ledReached(AlsaTouchStandIn& touch) {
        const auto received = touch.received(0);
        return std::any_of(received.begin(), received.end(),
                           [](const Bytes& b) { return isPlayLed(b) && b[2] != 0; });
    }
};

TEST_F(BridgeRunnerAlsaTest, HearsAPadBeforeAndAfterAReplugAndLightsTheTouch) {
    AlsaTouchStandIn touch;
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

    ASSERT_TRUE(touch.send(0, {0x99, 0x25, 0x30}));
    EXPECT_TRUE(waitUntil([&] { return serverReceived(R"({"t":"send","hex":"99 25 30"})"); }));
    // The Touch-up step repaints the lights the emulator reported before the replug.
    EXPECT_TRUE(waitUntil([&] { return ledReached(touch); }));
}

} // namespace
} // namespace ostrel
