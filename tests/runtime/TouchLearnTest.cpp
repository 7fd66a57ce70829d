/*
 * Runs the learn tool against a simulated Touch and compares the lines it logs, the ports it opens
 * and the lock it holds. A test builds the tool with make(), starts it, feeds raw MIDI bytes to
 * the public or private source and waits for the log to reach a given length. Lines arrive through
 * a callback into a list under a mutex. Where a packet should print nothing, a marker note fed
 * last shows that it has been handled. The last tests cover failed starts, with their exit codes
 * and what becomes of the lock.
 */
#include "runtime/TouchLearn.h"

#include "platform/ChildProcess.h"
#include "tests/midi/VirtualTouch.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace ostrel {
namespace {

using testing::ScopedVariable;
using testing::TempDirectory;
using Lines = std::vector<std::string>;

constexpr const char* profileJSON = R"({"controls": {
    "BANK B": {"kind": "note", "channel": 1, "id": 36},
    "TEN": {"kind": "note", "channel": 10, "id": 36},
    "PAD 1": {"kind": "pad", "channel": 1, "id": 40},
    "KNOB": {"kind": "cc", "channel": 1, "id": 41}
}})";

const std::string listening = "learn: listening on 2 MPC Touch input port(s), no output opened. "
                              "Press buttons on the Touch; Ctrl-C to stop.";

// A learn tool on the virtual MIDI system with a simulated Touch plugged in, its lock and
// settings in a folder of the test's own, its lines collected.
class TouchLearnTest : public VirtualMidiTest {
protected:
    // Declared before the two variables, whose values are built from its path; it is also
    // destroyed after them.
    TempDirectory dir;
    ScopedVariable state{"XDG_STATE_HOME", dir.path() + "/state"};
    ScopedVariable config{"XDG_CONFIG_HOME", dir.path() + "/config"};
    VirtualTouch touch = addTouch(*midi);
    std::shared_ptr<TouchLearn> learn;
    // Atomic, as a test polls it while onDone may be counting on another thread.
    std::atomic<int> done{0};

    // The tool is stopped while the virtual MIDI system is still up, before the base class takes
    // its turn. Tests that never call make() leave no tool to stop.
    void TearDown() override {
        if (learn) {
            learn->stop();
        }
        VirtualMidiTest::TearDown();
    }

    // Without a profile argument the JSON above is written out and used. The callbacks are set
    // before any start, so no line is missed, and the list is emptied so that a test calling this
    // repeatedly counts its lines from zero each time.
    void make(std::optional<std::string> name = std::nullopt,
              std::optional<std::string> profile = std::nullopt) {
        learn = TouchLearn::create(profile ? profile : dir.write("profile.json", profileJSON),
                                   std::nullopt, std::move(name));
        learn->log = [this](const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        };
        learn->onDone = [this] {
            ++done;
        };
        std::lock_guard guard(lock_);
        lines_.clear();
    }

    Lines lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // The lines once there are at least `count` of them (all there are after the time limit).
    Lines linesWhenThere(std::size_t count) {
        // Each poll takes a fresh copy under the lock. Running out of time fails the test but does
        // not end it, so the caller's comparison still shows which lines did come.
        EXPECT_TRUE(waitUntil([&] { return lines().size() >= count; })) << lines().size();
        return lines();
    }

    // A note-on on the private port: since both ports' packets run in order on one queue, once
    // its line is there everything fed before it has been handled.
    static constexpr std::uint8_t markerNote = 0x7E;
    // 9F is a note-on on channel nibble 15, printed as ch16, and 7E is 126. No control in the
    // profile has that channel and number, so no name follows. The velocity is 1 because a note-on
    // with velocity 0 is not printed.
    const std::string markerLine = "Private 9F 7E 01  note-on ch16 note 126 (0x7E)";
    void feedMarker() { midi->feed(touch.privateSource, Bytes{0x9F, markerNote, 0x01}); }

private:
    std::mutex lock_;
    Lines lines_;
};

TEST_F(TouchLearnTest, ListsNoteOnsWithTheProfileControlThatClaimsThem) {
    make();
    ASSERT_TRUE(learn->start().has_value());
    EXPECT_EQ(linesWhenThere(1), Lines{listening});

    midi->feed(touch.publicSource, Bytes{0x90, 0x24, 0x7F});
    midi->feed(touch.privateSource, Bytes{0x99, 0x24, 0x40}); // channel nibble 9: "9-36"
    midi->feed(touch.publicSource, Bytes{0x90, 0x28, 0x7F});  // a pad's note: never named
    midi->feed(touch.publicSource, Bytes{0x90, 0x29, 0x01});  // a cc control's number: never named
    midi->feed(touch.publicSource, Bytes{0x91, 0x24, 0x7F});  // channel 2: not claimed
    EXPECT_EQ(linesWhenThere(6),
              (Lines{
                  listening,
                  "Public 90 24 7F  note-on ch1 note 36 (0x24)  (profile: BANK B)",
                  "Private 99 24 40  note-on ch10 note 36 (0x24)  (profile: TEN)",
                  "Public 90 28 7F  note-on ch1 note 40 (0x28)",
                  "Public 90 29 01  note-on ch1 note 41 (0x29)",
                  "Public 91 24 7F  note-on ch2 note 36 (0x24)",
              }));
    // Without a name to learn, the tool goes on listening and never reports that it is done,
    // however many notes it prints.
    EXPECT_EQ(done, 0);
}

TEST_F(TouchLearnTest, OnlyNoteOnsWithVelocityArePrinted) {
    make();
    ASSERT_TRUE(learn->start().has_value());
    // The SysEx carries 90 24 between F0 and F7, which must not be taken for the start of a
    // note-on.
    midi->feed(touch.publicSource, {
                                       {0x90, 0x24, 0x00},             // note-on, velocity 0
                                       {0x80, 0x24, 0x7F},             // note-off
                                       {0xB0, 0x24, 0x7F},             // controller
                                       {0xF0, 0x47, 0x90, 0x24, 0xF7}, // SysEx
                                       {0xA0, 0x24, 0x7F},             // poly pressure
                                   });
    // Without the marker the comparison could pass simply because the packets had not been handled
    // yet.
    feedMarker();
    EXPECT_EQ(linesWhenThere(2), (Lines{listening, markerLine}));
}

TEST_F(TouchLearnTest, ANoteOnSplitAcrossPacketsIsPrintedOnceWhenComplete) {
    make();
    ASSERT_TRUE(learn->start().has_value());
    midi->feed(touch.publicSource, Bytes{0x90, 0x24});
    // The other port's parser is separate: its packet neither completes nor disturbs this one.
    feedMarker();
    EXPECT_EQ(linesWhenThere(2), (Lines{listening, markerLine}));

    // The lone data byte completes the 90 24 that the public port's parser kept. The marker after
    // it shows that the note is printed once and not again.
    midi->feed(touch.publicSource, Bytes{0x7F});
    feedMarker();
    EXPECT_EQ(
        linesWhenThere(4),
        (Lines{listening, markerLine,
               "Public 90 24 7F  note-on ch1 note 36 (0x24)  (profile: BANK B)", markerLine}));
}

TEST_F(TouchLearnTest, WithANameTheFirstNoteOnGivesTheProfileEntry) {
    make("MY BUTTON");
    ASSERT_TRUE(learn->start().has_value());
    EXPECT_EQ(linesWhenThere(2), (Lines{listening, "learn: press \"MY BUTTON\" now"}));

    // Two note-ons in one packet: the second is not examined.
    midi->feed(touch.privateSource, Bytes{0x99, 0x24, 0x7F, 0x90, 0x25, 0x7F});
    // onDone has to come after the packet's lines: the list is compared right after the second
    // count, with no wait for its length.
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    // The leading note-off is passed over and the note-on behind it is taken: 91 is channel 2 and
    // 30 is 48. Being done once does not close the tool, so a second press gives a second entry.
    midi->feed(touch.publicSource, Bytes{0x80, 0x24, 0x00, 0x91, 0x30, 0x10});
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_EQ(lines(),
              (Lines{listening, "learn: press \"MY BUTTON\" now",
                     "Private 99 24 7F  note-on ch10 note 36 (0x24)  (profile: TEN)",
                     "  profile snippet: \"MY BUTTON\": {\"kind\": \"note\", \"channel\": 10, "
                     "\"id\": 36, \"port\": \"private\"}",
                     "Public 91 30 10  note-on ch2 note 48 (0x30)",
                     "  profile snippet: \"MY BUTTON\": {\"kind\": \"note\", \"channel\": 2, "
                     "\"id\": 48, \"port\": \"public\"}"}));
}

TEST_F(TouchLearnTest, AnUnusableProfileLeavesTheLinesWithoutNames) {
    // Four ways to be unusable: no file, JSON that breaks off, an array where an object belongs,
    // and an object without controls. None may keep the tool from starting; note 36 on channel 1,
    // which the usual profile calls BANK B, is then printed bare.
    for (const std::string& profile :
         {dir.path() + "/missing.json", dir.write("bad.json", "{\"controls\": "),
          dir.write("array.json", "[]"), dir.write("nocontrols.json", "{}")}) {
        make(std::nullopt, profile);
        ASSERT_TRUE(learn->start().has_value()) << profile;
        midi->feed(touch.publicSource, Bytes{0x90, 0x24, 0x7F});
        EXPECT_EQ(linesWhenThere(2).back(), "Public 90 24 7F  note-on ch1 note 36 (0x24)")
            << profile;
        // Gives up the lock and the ports, which the next round's start needs.
        learn->stop();
    }
}

TEST_F(TouchLearnTest, WaitsForATouchThatIsNotThereYet) {
    midi->unplug(touch.device);
    make();
    ASSERT_TRUE(learn->start().has_value());
    EXPECT_EQ(linesWhenThere(1), Lines{"learn: MPC Touch not found yet; waiting for it to appear"});
    EXPECT_TRUE(midi->connectedSources().empty());

    midi->plug(touch.device);
    // Plugging in is noticed in its own time, so the note is fed only once both ports are
    // connected and can receive it.
    ASSERT_TRUE(waitUntil([&] { return midi->connectedSources().size() == 2; }));
    midi->feed(touch.publicSource, Bytes{0x90, 0x24, 0x7F});
    EXPECT_EQ(linesWhenThere(2).back(),
              "Public 90 24 7F  note-on ch1 note 36 (0x24)  (profile: BANK B)");
}

TEST_F(TouchLearnTest, StopClosesThePortsAndReleasesTheLock) {
    make();
    ASSERT_TRUE(learn->start().has_value());
    EXPECT_EQ(midi->connectedSources().size(), 2u);
    EXPECT_FALSE(BridgeLock::acquire().has_value());
    learn->stop();
    // A second stop must do no harm; TearDown adds a third.
    learn->stop();
    EXPECT_TRUE(midi->connectedSources().empty());
    EXPECT_TRUE(BridgeLock::acquire().has_value());
}

TEST_F(TouchLearnTest, StartFailsWhileAnotherHoldsTheLock) {
    // Kept in a variable so that the lock stays held until the test ends.
    auto held = BridgeLock::acquire();
    ASSERT_TRUE(held.has_value());
    make();
    auto started = learn->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              BridgeError::lockHeld("another Ostrel bridge or app is already running (lock " +
                                    dir.path() + "/state/ostrel/bridge.lock)"));
    EXPECT_EQ(started.error().exitCode(), 2);
    EXPECT_TRUE(midi->connectedSources().empty());
    // Not even the listening line may appear when start fails.
    EXPECT_TRUE(lines().empty());
}

TEST_F(TouchLearnTest, StartFailsWhenThePortsAreOpenAlreadyAndKeepsTheLockUntilStop) {
    TouchPorts other;
    ASSERT_TRUE(other.open(false).has_value());
    make();
    auto started = learn->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              BridgeError::midi("the MPC Touch MIDI ports are already open in this process"));
    EXPECT_EQ(started.error().exitCode(), 1);
    // The lock is taken before the ports are opened, and a failure to open them does not give it
    // back. Only stop() does, so a caller must stop a tool whose start failed.
    EXPECT_FALSE(BridgeLock::acquire().has_value());
    learn->stop();
    EXPECT_TRUE(BridgeLock::acquire().has_value());
}

TEST_F(TouchLearnTest, StartFailsWhileAnotherProgramOwnsTheTouch) {
    // The process id keeps the name apart from those of other runs on the same machine.
    const std::string name = "ostrel-probe-" + std::to_string(::getpid()) + "-owner";
    // This is where XDG_CONFIG_HOME points, so the tool reads the probe's name as the program that
    // owns the Touch.
    dir.write("config/ostrel/settings.json", R"({"ownerAppExecutable": ")" + name + R"("})");
    const std::string program = dir.path() + "/" + name;
    // The probe is copied under that name so that the running process carries it and is found by
    // it.
    std::filesystem::copy_file(OSTREL_OWNER_CHECK_PROBE, program);
    auto owner = ChildProcess::spawn(
        {.argv = {program, "wait"}, .environment = {}, .stdoutPath = {}, .stderrPath = {}});
    ASSERT_TRUE(owner.has_value()) << owner.error();

    make();
    auto started = learn->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), BridgeError::ownerConflict({name + " (process)"}));
    EXPECT_EQ(started.error().exitCode(), 2);
    EXPECT_TRUE(BridgeLock::acquire().has_value()); // the lock was never taken
    EXPECT_TRUE(midi->connectedSources().empty());
}

} // namespace
} // namespace ostrel
