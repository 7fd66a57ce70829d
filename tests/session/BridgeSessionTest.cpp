#include "tests/core/CoreHarness.h"

#include "session/BridgeSession.h"
#include "session/VirtualExecutor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// A recording session on the virtual clock: every leaf and every captured input is kept with
// its time, and a reload reads the test configuration.
class SessionHarness {
public:
    explicit SessionHarness(bool lights = true)
        : session(testConfig(), lights, true),
          executor(session, [this](std::int64_t ms, const Effect& leaf) {
              leaves.push_back(std::to_string(ms) + " " + leaf.summary());
          }) {
        executor.capture = [this](std::int64_t ms, const BridgeSession::CaptureEvent& event) {
            if (auto* input = std::get_if<ReplayCommand>(&event)) {
                inputs.push_back(std::to_string(ms) + " " + replayLine(*input));
            }
        };
        executor.loadConfiguration = [this]() -> std::optional<BridgeConfig> {
            loads.push_back(executor.now());
            return testConfig();
        };
    }

    void run(const BridgeSession::Work& work) { executor.run(work); }
    // Advances to an absolute virtual time.
    void at(std::int64_t ms) { executor.advance(ms - executor.now()); }
    void touch(Bytes bytes) { run(session.touchPacket(TouchMessage{PortRole::Public, bytes})); }
    void sample(SampleEvent::Led led) { run(session.emulatorEvent(SampleEvent{led})); }

    // The kept lines that start with `kind` after their time, each once.
    Lines take(Lines& from, std::string_view kind) {
        Lines found;
        for (const std::string& line : from) {
            if (line.substr(line.find(' ') + 1).starts_with(kind)) {
                found.push_back(line);
            }
        }
        from.clear();
        return found;
    }

    BridgeSession session;
    VirtualExecutor executor;
    Lines leaves;
    Lines inputs;
    std::vector<std::int64_t> loads;
};

TEST(BridgeSession, ATouchThatComesIsBroughtUpThenRefreshedOnSchedule) {
    SessionHarness h;
    h.run(h.session.start(0));
    EXPECT_EQ(h.take(h.leaves, "log MPC Touch"),
              Lines{"0 log MPC Touch not found; waiting for it to appear"});
    EXPECT_FALSE(h.session.state().touchConnected);

    h.at(1000);
    h.run(h.session.touchBack(2));
    EXPECT_EQ(h.take(h.leaves, "log MPC Touch"),
              Lines{"1000 log MPC Touch MIDI (re)connected (2 input port(s))"});
    EXPECT_TRUE(h.session.state().touchConnected);

    // Brought up after the Touch-up delay, then refreshed in full twice, then the lit lights
    // every eight seconds.
    h.at(20'000);
    EXPECT_EQ(h.take(h.inputs, ""),
              (Lines{"0 start", "1400 connect", "2100 refresh all", "2900 refresh all",
                     "9400 refresh lit", "17400 refresh lit"}));
    EXPECT_EQ(h.take(h.leaves, "touchStartup"), Lines{"1400 touchStartup"});

    // Stopping ends the schedule.
    h.run(h.session.stop());
    h.at(40'000);
    EXPECT_EQ(h.take(h.inputs, ""), Lines{"20000 stop"});
}

TEST(BridgeSession, ATouchGoneWithinItsTouchUpDelayIsNotBroughtUpByThatStep) {
    SessionHarness h;
    h.run(h.session.start(2));
    EXPECT_EQ(h.take(h.leaves, "log MPC Touch"),
              Lines{"0 log MPC Touch MIDI connected (2 input port(s))"});
    h.at(200);
    h.run(h.session.touchGone());
    EXPECT_EQ(h.take(h.leaves, "log MPC Touch"), Lines{"200 log MPC Touch MIDI disconnected"});
    EXPECT_FALSE(h.session.state().touchConnected);
    h.at(250);
    h.run(h.session.touchBack(2));
    h.at(3000);
    // The first appearance's step at 400 is dropped; the second's comes 400 ms after it.
    EXPECT_EQ(h.take(h.leaves, "touchStartup"), Lines{"650 touchStartup"});
    EXPECT_EQ(h.take(h.inputs, ""), (Lines{"0 start", "200 disconnect", "650 connect",
                                           "1350 refresh all", "2150 refresh all"}));
}

TEST(BridgeSession, TheSocketsStateFollowsItsConnectionAndEachConnectionStartsWithTheStatus) {
    SessionHarness h(false);
    h.run(h.session.start(2));
    h.leaves.clear();
    h.run(h.session.socketUp());
    EXPECT_EQ(h.session.state(), (BridgeSession::State{true, true}));
    EXPECT_EQ(h.take(h.inputs, "status"), Lines{"0 status"});
    EXPECT_EQ(h.take(h.leaves, "ui").size(), 1u);
    h.run(h.session.socketDown());
    EXPECT_EQ(h.session.state(), (BridgeSession::State{true, false}));
}

// A reload asked during a bank walk waits for it to end; so does a configuration read while one
// began (the files are read off the session's thread), and what was read is not read again. Either
// is looked at every 100 ms from the first, and taken at the first look after the walk ended.
TEST(BridgeSession, AReloadWaitsForABankWalkToEnd) {
    const struct Case {
        const char* what;
        std::function<void(SessionHarness&)> duringTheWalk;
        std::vector<std::int64_t> loads;
    } cases[] = {
        {"asked", [](SessionHarness& h) { h.run(h.session.reloadAsked()); }, {250}},
        {"read, twice",
         [](SessionHarness& h) {
             h.run(h.session.reload(testConfig()));
             h.at(60);
             h.run(h.session.reload(testConfig()));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionHarness h(false);
        h.run(h.session.start(2));
        h.sample({firstBankLed, 1}); // the Sample shows bank A
        h.touch({0x90, note::bankC, 0x7F});
        ASSERT_TRUE(h.session.core().currentWalk());
        h.at(50);
        c.duringTheWalk(h);
        EXPECT_EQ(h.take(h.leaves, "log Mapping"), Lines{});
        // The Sample moves to bank B, then to bank C, which ends the walk at the second release.
        h.at(100);
        h.sample({firstBankLed, 0});
        h.sample({firstBankLed + 1, 1});
        h.at(180);
        h.sample({firstBankLed + 1, 0});
        h.sample({firstBankLed + 2, 1});
        h.at(1000);
        ASSERT_FALSE(h.session.core().currentWalk());
        EXPECT_EQ(h.loads, c.loads);
        EXPECT_EQ(h.take(h.leaves, "log Mapping"), Lines{"250 log Mapping reloaded"});
    }
}

TEST(BridgeSession, AConfigurationReadAfterStopIsDropped) {
    SessionHarness h(false);
    h.run(h.session.start(2));
    h.run(h.session.stop());
    h.run(h.session.reload(testConfig()));
    EXPECT_EQ(h.take(h.leaves, "log Mapping"), Lines{});
}

TEST(BridgeSession, ATimerOfTheCoreAReloadReplacedIsDropped) {
    SessionHarness h(false);
    h.run(h.session.start(2));
    h.sample({firstBankLed, 1});
    // A walk to bank B: pressed at 0, released at 30; its time-out stays due at 250.
    h.touch({0x90, note::bankB, 0x7F});
    h.touch({0x80, note::bankB, 0x00});
    h.at(10);
    h.sample({firstBankLed, 0});
    h.sample({firstBankLed + 1, 1});
    h.at(40);
    ASSERT_FALSE(h.session.core().currentWalk());
    h.run(h.session.reloadAsked());
    ASSERT_EQ(h.loads.size(), 1u);
    h.leaves.clear();

    // The new core numbers its walks afresh: its first walk, to bank C, waits for feedback from
    // 130 and presses again at its own time-out, 350, not at the old walk's 250.
    h.at(100);
    h.touch({0x90, note::bankC, 0x7F});
    h.at(400);
    EXPECT_EQ(h.take(h.leaves, "toSample"),
              (Lines{"100 toSample 90 06 7F", "130 toSample 80 06 00", "350 toSample 90 06 7F",
                     "380 toSample 80 06 00"}));
}

} // namespace
} // namespace ostrel
