#include "EmulatorProcess.h"

#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "runtime/BridgeRunner.h"
#include "tests/support/TempDirectory.h"
#include "virtualtouch/TouchLights.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The whole bridge against the emulator stand-in running as its own program: a simulated MPC
// Touch on the virtual MIDI system, the runner between the two, nothing faked in between.
class EndToEndTest : public ::testing::Test {
protected:
    TempDirectory folder;
    std::shared_ptr<VirtualMidiSystem> midi = std::make_shared<VirtualMidiSystem>();
    VirtualSystemTouch touch{midi};
    std::mutex lightsLock;
    TouchLights lights; // what the Touch shows
    std::optional<EmulatorProcess> emulator;
    std::shared_ptr<BridgeRunner> runner;
    std::mutex linesLock;
    std::vector<std::string> lines;

    void SetUp() override {
        ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
        useMidiSystem(midi);
        emulator.emplace(folder.path(), EmulatorServer::Ports{0, 0, 0});
        ASSERT_TRUE(emulator->listening()) << emulator->output();

        BridgeOptions options;
        options.serverURL = emulator->bridgeURL();
        options.rootPath = OSTREL_SOURCE_DIR;
        runner = BridgeRunner::create(options, 30s);
        runner->log = [this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        };
        ASSERT_TRUE(runner->start().has_value());
        ASSERT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));
        // Up once the Touch-up step has brought the emulator's lights over: bank A's LED.
        ASSERT_TRUE(waitUntil([&] { return led(35) == 3; })) << log();
    }
    void TearDown() override {
        if (runner) {
            runner->stop();
        }
        touch_close();
        useMidiSystem(nullptr);
    }

    void play(const Bytes& bytes) { touch.play(PortRole::Public, bytes); }

    // What the Touch shows after everything it has been sent.
    TouchLights shown() {
        std::lock_guard guard(lightsLock);
        for (const TouchOutput& output : touch.takeReceived()) {
            lights.apply(output);
        }
        return lights;
    }
    int led(int id) { return shown().led(PortRole::Public, id); }
    std::array<int, 3> pad(int index) { return shown().pad(index); }
    long logged(const std::string& prefix) {
        std::lock_guard guard(linesLock);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
    }
    std::string log() {
        std::lock_guard guard(linesLock);
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text + emulator->output();
    }
};

constexpr std::array<int, 3> dark{0, 0, 0};

TEST_F(EndToEndTest, APadHitComesBackToTheTouchInItsVelocityColourAndGoesDarkOnRelease) {
    play({0x99, 0x25, 0x64}); // PAD 1, velocity 100
    ASSERT_TRUE(waitUntil([&] { return pad(0) != dark; })) << log();
    // Hard hits are red, soft ones green: 100 is mostly red with some green.
    const auto rgb = pad(0);
    EXPECT_GT(rgb[0], rgb[1]);
    EXPECT_GT(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);

    play({0x89, 0x25, 0x00});
    EXPECT_TRUE(waitUntil([&] { return pad(0) == dark; })) << log();
}

TEST_F(EndToEndTest, BankCWalksTheEmulatorToCAndTheTouchsBankLedsFollow) {
    SerialQueue queue("ostrel.test");
    play({0x90, 0x25, 0x7F}); // BANK C
    play({0x80, 0x25, 0x00});
    // The Touch's light refreshes after it came up are paced behind each other, so the walk's
    // LED changes may take a while to get through; what counts is where they end.
    EXPECT_TRUE(waitUntil([&] {
        return led(35) == 0 && led(36) == 0 && led(37) == 3 && led(38) == 0;
    })) << log();
    FrameClient page(queue, emulator->ports().http, "/page");
    EXPECT_TRUE(waitUntil([&] { return page.heard(R"("bank":"C")"); })) << log();
}

TEST_F(EndToEndTest, AnEmulatorRestartUnderTheBridgeReconnectsRefreshesAndHoldsNothing) {
    const EmulatorServer::Ports ports = emulator->ports();
    play({0x90, 0x09, 0x7F}); // ERASE held: the emulator lights it while held
    ASSERT_TRUE(waitUntil([&] { return led(9) > 0; })) << log();

    EXPECT_EQ(emulator->stop(), "stopped\n");
    EXPECT_EQ(emulator->wait(20s), 0);
    ASSERT_TRUE(waitUntil([&] { return logged("bridge socket closed; reconnecting") > 0; }))
        << log();
    EXPECT_EQ(runner->state(), (BridgeRunner::State{true, false}));

    emulator.emplace(folder.path(), ports);
    ASSERT_TRUE(emulator->listening()) << emulator->output();
    ASSERT_TRUE(waitUntil([&] { return logged("bridge socket connected") == 2; })) << log();
    EXPECT_EQ(logged("bridge socket closed; reconnecting"), 1) << log();
    EXPECT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));

    // The new emulator had the bridge's status object, which it keeps for its page.
    SerialQueue queue("ostrel.test");
    FrameClient page(queue, ports.http, "/page");
    EXPECT_TRUE(waitUntil([&] { return page.heard(R"("ui":{)"); })) << page.received().front();
    // Its lights came back, with nothing held on the restarted panel: ERASE is dark.
    EXPECT_TRUE(waitUntil([&] { return led(9) == 0; })) << log();
    EXPECT_EQ(led(35), 3);
    play({0x80, 0x09, 0x00});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(led(9), 0) << "a release after the restart lit something";
}

} // namespace
} // namespace ostrel
