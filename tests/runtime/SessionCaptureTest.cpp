#include "RunnerHarness.h"

#include "config/JSONValue.h"
#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "runtime/WireProtocol.h"
#include "tests/runtime/FileContents.h"
#include "tools/Replay.h"
#include "virtualtouch/TouchLights.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stop_token>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// What went to the emulator (its frames, in order) and the lights the Touch was shown, each
// change in order, per port, and what it shows at the end.
struct Sent {
    std::vector<std::string> frames;
    std::map<PortRole, std::vector<std::string>> lightChanges;
    TouchLights lights;
};

// Whether every change of `shown` is one of `sent`, in the same order.
bool showsInOrder(const std::vector<std::string>& shown, const std::vector<std::string>& sent) {
    auto next = sent.begin();
    for (const std::string& change : shown) {
        next = std::find(next, sent.end(), change);
        if (next == sent.end()) {
            return false;
        }
        ++next;
    }
    return true;
}

void showOnTouch(Sent& sent, const TouchOutput& output) {
    if (sent.lights.apply(output)) {
        sent.lightChanges[output.role].push_back(output.describe());
    }
}

// Plays a capture on the virtual clock and keeps what the core sent.
Sent replayCapture(const std::string& capture, int& status, std::string& errors) {
    Sent sent;
    ReplayArguments arguments;
    arguments.root = OSTREL_SOURCE_DIR;
    std::istringstream script(capture);
    std::ostringstream out;
    std::ostringstream err;
    status = replay(
        arguments, script,
        [&](std::int64_t, const Effect& leaf) {
            if (auto* e = std::get_if<Effect::ToSample>(&leaf.value())) {
                sent.frames.push_back(sendFrame(e->bytes));
            } else if (auto* e = std::get_if<Effect::Ui>(&leaf.value())) {
                sent.frames.push_back(uiFrame(e->object).value_or("unwritable ui object"));
            } else if (auto* e = std::get_if<Effect::ToTouch>(&leaf.value())) {
                showOnTouch(sent, TouchOutput::decode(e->role, e->bytes));
            }
        },
        out, err);
    errors = err.str();
    return sent;
}

bool isStatusObject(const std::string& frame) {
    auto json = JSONValue::parse(frame);
    return json && json->get("kind") != nullptr && json->get("kind")->stringValue() != nullptr &&
           *json->get("kind")->stringValue() == "bridge";
}

// The runner on a simulated Touch, against a server that answers PAD BANK presses as the
// emulator does: the next bank's LED lights and the last one's goes out.
class SessionCaptureTest : public RunnerHarness {
protected:
    static inline const std::string padBankPress = sendFrame(Bytes{0x90, 0x02, 0x7F});
    static constexpr int bankLedA = 57;

    std::shared_ptr<VirtualMidiSystem> midi = std::make_shared<VirtualMidiSystem>();
    VirtualSystemTouch touch{midi};
    std::string capturePath;
    std::jthread emulatorBanks;
    std::vector<TouchOutput> touchReceived;

    void SetUp() override {
        RunnerHarness::SetUp();
        useMidiSystem(midi);
        capturePath = stateHome.path() + "/captures/session.replay";
        server.setGreeting(R"({"t":"hello","vm":true,"leds":{"57":1},"pads":{"0":[127,0,0]}})");
        emulatorBanks = std::jthread([this](std::stop_token stop) {
            std::size_t seen = 0;
            int bank = 0;
            while (!stop.stop_requested()) {
                const auto frames = server.received();
                for (; seen < frames.size(); ++seen) {
                    if (frames[seen] == padBankPress) {
                        const int next = (bank + 1) % 8;
                        server.sendText(R"({"t":"led","id":)" + std::to_string(bankLedA + bank) +
                                        R"(,"v":0})");
                        server.sendText(R"({"t":"led","id":)" + std::to_string(bankLedA + next) +
                                        R"(,"v":1})");
                        bank = next;
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void TearDown() override {
        emulatorBanks = {};
        RunnerHarness::TearDown();
        touch_close();
        useMidiSystem(nullptr);
    }

    // Waits until the Touch has been sent nothing for a while. The paced output merges an update
    // with one of the same light still queued, which a replay, sending at once, never does; a
    // player is slower than the output, and so is this test.
    void settle() {
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < 200ms) {
            auto taken = touch.takeReceived();
            if (!taken.empty()) {
                touchReceived.insert(touchReceived.end(), taken.begin(), taken.end());
                quietSince = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    // After the Touch's start-up and both of its full light refreshes.
    void settleAfterTouchUp() {
        std::this_thread::sleep_for(BridgeSession::touchUpDelay + BridgeSession::refreshDelays[1]);
        settle();
    }

    void press(std::uint8_t status, std::uint8_t note, std::chrono::milliseconds hold = 50ms) {
        touch.play(PortRole::Public, {status, note, 0x7F});
        std::this_thread::sleep_for(hold);
        touch.play(PortRole::Public, {static_cast<std::uint8_t>(status - 0x10), note, 0x00});
        settle();
    }
};

TEST_F(SessionCaptureTest, ACapturedSessionReplaysToWhatTheRunnerSent) {
    BridgeOptions withCapture = options();
    withCapture.capturePath = capturePath;
    makeRunner(withCapture);
    ASSERT_TRUE(runner->start().has_value());
    ASSERT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));
    settleAfterTouchUp();

    press(0x99, 0x25); // PAD 1
    // SHIFT held with PLAY START: a macro whose taps are the core's delayed effects.
    touch.play(PortRole::Public, {0x90, 0x31, 0x7F});
    press(0x90, 0x53);
    touch.play(PortRole::Public, {0x80, 0x31, 0x00});
    settle();
    server.sendText(R"({"t":"led","id":14,"v":2})"); // PLAY lit on the panel
    server.sendText(R"({"t":"pad","i":1,"rgb":[0,127,0]})");
    settle();
    // BANK C: the core walks PAD BANK on its timers while the emulator answers.
    press(0x90, 0x25, 400ms);
    touch.unplug();
    std::this_thread::sleep_for(200ms);
    touch.plug();
    settleAfterTouchUp();
    press(0x99, 0x26); // PAD 2
    Sent live;
    for (const TouchOutput& output : touchReceived) {
        showOnTouch(live, output);
    }
    const TouchLights beforeStop = live.lights;
    touchReceived.clear();
    runner->stop();
    settle();
    for (const TouchOutput& output : touchReceived) {
        showOnTouch(live, output);
    }
    int status = -1;
    std::string errors;
    const std::string capture = testing::fileContents(capturePath);
    Sent replayed = replayCapture(capture, status, errors);
    ASSERT_EQ(status, 0) << errors << capture;

    // The start's status object went out before the socket was open, so the server never had it.
    ASSERT_FALSE(replayed.frames.empty());
    EXPECT_TRUE(isStatusObject(replayed.frames.front()));
    replayed.frames.erase(replayed.frames.begin());
    ASSERT_TRUE(waitUntil([&] { return server.received().size() >= replayed.frames.size(); }));
    EXPECT_EQ(server.received(), replayed.frames) << capture;
    // The Touch's paced output merges an update with a still-queued one of the same light, so a
    // bank LED lit for a moment of the walk may never show; what does show comes in the order
    // the replay sends it.
    for (PortRole role : allPortRoles) {
        EXPECT_TRUE(showsInOrder(live.lightChanges[role], replayed.lightChanges[role]))
            << label(role) << "\n"
            << capture;
        EXPECT_GE(live.lightChanges[role].size(), 8u) << label(role);
    }
    // What the Touch showed at the end of the session, before the stop put everything out.
    ASSERT_TRUE(capture.ends_with("\nstop\n"));
    int untilStopStatus = -1;
    const Sent untilStop =
        replayCapture(capture.substr(0, capture.size() - 5), untilStopStatus, errors);
    EXPECT_EQ(untilStopStatus, 0) << errors;
    EXPECT_NE(beforeStop.led(PortRole::Public, 37), 0) << "bank C lit";
    for (int pad = 0; pad < TouchLights::padCount; ++pad) {
        EXPECT_EQ(beforeStop.pad(pad), untilStop.lights.pad(pad)) << pad;
    }
    for (PortRole role : allPortRoles) {
        for (int led = 0; led < 128; ++led) {
            EXPECT_EQ(beforeStop.led(role, led), untilStop.lights.led(role, led)) << led;
        }
    }
    // The session had what makes the timing matter: the walk to bank C and the macro's taps.
    EXPECT_NE(capture.find("led 59 1"), std::string::npos) << capture;
    EXPECT_EQ(std::count(replayed.frames.begin(), replayed.frames.end(), padBankPress), 2);
    for (const char* line : {"disconnect\n", "connect\n", "refresh all\n", "stop\n"}) {
        EXPECT_NE(capture.find(line), std::string::npos) << line;
    }
}

} // namespace
} // namespace ostrel
