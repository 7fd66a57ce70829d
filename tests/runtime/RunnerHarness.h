#pragma once

#include "tests/support/WebSocketTestServer.h"

#include "platform/MidiSystemSelection.h"
#include "runtime/BridgeRunner.h"
#include "tests/midi/VirtualTouch.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

// A runner with the repository's own configuration against a real WebSocket server standing in
// for the emulator, its lock file in a folder of the test's own, its log lines and state changes
// recorded. The MIDI system is the derived fixture's choice.
class RunnerHarness : public ::testing::Test {
protected:
    static inline const Bytes padOne = {0x99, 0x25, 0x64}; // PAD 1 on the Touch, velocity 100
    static constexpr std::uint8_t playLed = 0x52;          // the Touch's PLAY LED
    static constexpr const char* playLedOn = R"({"t":"led","id":14,"v":1})"; // the emulator's

    testing::TempDirectory stateHome;
    WebSocketTestServer server;
    std::shared_ptr<BridgeRunner> runner;
    std::mutex linesLock;
    std::vector<std::string> lines;
    std::vector<BridgeRunner::State> states;

    void SetUp() override { ::setenv("XDG_STATE_HOME", stateHome.path().c_str(), 1); }
    void TearDown() override {
        if (runner) {
            runner->stop();
            runner.reset();
        }
    }

    BridgeOptions options() const {
        BridgeOptions options;
        options.serverURL = server.url();
        options.rootPath = OSTREL_SOURCE_DIR;
        return options;
    }

    std::shared_ptr<BridgeRunner>
    makeRunner(BridgeOptions options,
               std::chrono::milliseconds statsPeriod = std::chrono::seconds(30)) {
        runner = BridgeRunner::create(std::move(options), statsPeriod);
        runner->log = [this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        };
        runner->onStateChange = [this](BridgeRunner::State state) {
            std::lock_guard guard(linesLock);
            states.push_back(state);
        };
        return runner;
    }

    // Started, and the emulator has had the status object.
    void startConnected() {
        makeRunner(options());
        ASSERT_TRUE(runner->start().has_value());
        ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }));
    }

    bool logged(const std::string& line) {
        std::lock_guard guard(linesLock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool loggedStartingWith(const std::string& prefix) {
        std::lock_guard guard(linesLock);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
    bool serverReceived(const std::string& frame) const {
        const auto frames = server.received();
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }

    static bool isPlayLed(const Bytes& bytes) {
        return bytes.size() == 3 && bytes[0] == 0xB0 && bytes[1] == playLed;
    }
};

// The runner's harness with a virtual MPC Touch on an in-process MIDI system of its own.
class VirtualTouchRunnerHarness : public RunnerHarness {
protected:
    std::shared_ptr<VirtualMidiSystem> midi = std::make_shared<VirtualMidiSystem>();
    VirtualTouch touch = addTouch(*midi);

    void SetUp() override {
        RunnerHarness::SetUp();
        useMidiSystem(midi);
    }
    void TearDown() override {
        RunnerHarness::TearDown();
        touch_close();
        useMidiSystem(nullptr);
    }
};

} // namespace ostrel
