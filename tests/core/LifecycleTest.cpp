/*
 * Drives a whole core through start, connection, disconnection and stop, and compares the effects
 * it produces as lines of text. The harness runs the effects that each call returns and records
 * them; take() hands over the lines gathered so far and clears them, so a bare take() discards the
 * setup output. The order of lines is part of what is checked: releases come first, then LED
 * changes, and the status last. Two further tests go past normal use, with odd pad ids and with a
 * very deep mapping chain.
 */
#include "CoreHarness.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Builds the status line as a ui effect prints it, with its keys in alphabetical order; a new
// status field has to be inserted at its sorted place.
std::string status(std::string_view touch, bool fullLevel = false, std::string_view q4 = "VOLUME") {
    return "ui fullLevel=" + std::string(fullLevel ? "true" : "false") +
           ",kind=bridge,q4=" + std::string(q4) + ",t=ui,touch=" + std::string(touch);
}

TEST(Status, IsSentWhenItChangesAndWheneverAsked) {
    CoreHarness h;
    h.run(h.core.start());
    EXPECT_EQ(h.take(), Lines{status("offline")});
    // Neither a second start nor this sample event changes any status field, so nothing is sent.
    // statusEffects() below skips that comparison and reports on each call.
    h.run(h.core.start());
    h.sample({1, 1});
    EXPECT_EQ(h.take(), Lines{});
    h.run(h.core.statusEffects());
    h.run(h.core.statusEffects());
    EXPECT_EQ(h.take(), (Lines{status("offline"), status("offline")}));
}

TEST(Status, FourthKnobWithoutTargetReadsFader) {
    BridgeConfig config = testConfig();
    config.mapping.knobs.erase("Q4");
    CoreHarness h(config);
    h.run(h.core.start());
    EXPECT_EQ(h.take(), Lines{status("offline", false, "FADER")});
}

TEST(SampleEvents, UartChangesAreLogged) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.run(h.core.handle(SampleEvent{SampleEvent::Vm{false}}));
    h.run(h.core.handle(SampleEvent{SampleEvent::Vm{true}}));
    EXPECT_EQ(h.take(),
              (Lines{"log Sample panel UART detached", "log Sample panel UART attached"}));
}

TEST(Connection, WithLightsDisabledConnectReportsOnlyTheStatus) {
    CoreHarness h(testConfig(), false);
    h.run(h.core.start());
    h.take();
    h.run(h.core.touchConnected());
    EXPECT_EQ(h.take(), Lines{status("connected")});
}

TEST(Connection, DisconnectReleasesPadsThenButtonsThenShift) {
    CoreHarness h;
    h.run(h.core.touchConnected());
    // The second note has no status byte of its own and relies on running status. The pads go down
    // as +2 then +0 but are released in ascending note order, 3C before 3E.
    h.touch(PortRole::Public, {0x99, firstPadNote + 2, 0x40, firstPadNote, 0x40});
    h.down(note::shift);
    h.take();
    h.run(h.core.touchDisconnected());
    EXPECT_EQ(h.take(), (Lines{"toSample 89 3C 00", "toSample 89 3E 00", "toSample 80 01 00",
                               status("offline")}));
}

TEST(Connection, DisconnectEndsEveryActionInProgressOnce) {
    CoreHarness h;
    h.run(h.core.touchConnected());
    h.sample({firstBankLed, 1}); // bank A
    h.touch(PortRole::Public, {0x99, firstPadNote, 0x40});
    h.down(note::play);
    h.down(note::q1Touch);
    // Pressing BANK C from bank A starts a timed walk, which is still unfinished when the Touch
    // goes away.
    h.down(note::bankC); // the walk holds PAD BANK down
    h.down(note::shift); // during a walk: not pressed on the Sample
    h.take();
    h.run(h.core.touchDisconnected());
    // SHIFT has no release line because its press never reached the Sample. The 80 06 00 line lets
    // go of the PAD BANK button that the walk was holding.
    EXPECT_EQ(h.take(),
              (Lines{"toSample 89 3C 00", "toSample 80 02 00", "toSample 80 06 00",
                     "ui kind=knob,name=TUNE,q=Q1,t=ui,touched=false,value=0", status("offline")}));

    // Nothing is left to release, and the walk's own release timer still lets PAD BANK go.
    h.touch(PortRole::Public, {0x89, firstPadNote, 0x00});
    // These releases arrive after the disconnect has already ended the presses, so they must not
    // produce a second note-off.
    h.up(note::play);
    h.up(note::shift);
    h.run(h.core.touchDisconnected());
    // Runs far enough for the timers left over from the walk. The release falls due at 30 ms and
    // repeats 80 06 00, and no further walk step follows it.
    h.advance(1000);
    EXPECT_EQ(h.takeTimed(), Lines{"30 toSample 80 06 00"});
}

TEST(Connection, ReconnectStartsFreshParsersAndShowsTheEmulatorState) {
    CoreHarness h(testConfig(), true);
    h.run(h.core.touchConnected());
    h.sample({102, 2});
    h.touch(PortRole::Public, {0x90, note::rec}); // fragment
    h.run(h.core.touchDisconnected());
    h.take();
    h.run(h.core.touchConnected());
    // Had the old parser state survived, this byte would complete the fragment 90, rec into a
    // press of REC. The zero count of toSample lines below proves that it does not.
    h.touch(PortRole::Public, {0x7F});
    Lines lines = h.take();
    EXPECT_EQ(lines.front(), "touchStartup");
    // PLAY was set to 2 before the disconnect, so the full sync on reconnect shows level 2 without
    // a new event from the emulator.
    EXPECT_EQ(lines[1], "toTouch Public B0 02 02");
    EXPECT_EQ(lines.back(), status("connected"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("toSample"); }),
              0);
}

TEST(Stop, TurnsLitLedsAndEveryPadOffAndEndsWithTheStatus) {
    BridgeConfig config = testConfig();
    config.profile.padColour.enabled = true;
    CoreHarness h(config, true);
    h.run(h.core.touchConnected());
    h.sample({102, 2});
    h.sample({103, 1});
    // Switches full level on, which lights a third LED and stays true in the final status line.
    h.down(note::fullLevel);
    h.touch(PortRole::Public, {0x99, firstPadNote, 0x40});
    h.take();
    h.run(h.core.stop());
    // The held pad is released first, then the three lit LEDs go dark in ascending id order. LEDs
    // that were already off get no message.
    Lines expected{"toSample 89 3C 00", "toTouch Public B0 02 00", "toTouch Public B0 03 00",
                   "toTouch Public B0 07 00"};
    // Each pad gets a black colour message whatever it showed before; the eighth byte is the pad
    // index and the three after it are the colour.
    for (int i = 0; i < 16; ++i) {
        expected.push_back("toTouch Public " +
                           hexString(Bytes{0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04,
                                           std::uint8_t(i), 0x00, 0x00, 0x00, 0xF7}));
    }
    expected.push_back(status("offline", true));
    EXPECT_EQ(h.take(), expected);
}

TEST(Stop, WithTheTouchAbsentOnlyReleasesAndReportsTheStatus) {
    CoreHarness h(testConfig(), true);
    // Only start() is called, never touchConnected(), so even with lights enabled stop() has no
    // Touch to send to.
    h.run(h.core.start());
    h.down(note::play);
    h.take();
    h.run(h.core.stop());
    EXPECT_EQ(h.take(), (Lines{"toSample 80 02 00", status("offline")}));
}

// Whatever the Touch sends and however odd the pad ids, the note and velocity bytes sent to
// the emulator stay MIDI data bytes.
TEST(ByteSafety, NoteAndVelocityBytesToTheSampleNeverExceed7F) {
    for (bool passThrough : {false, true}) {
        BridgeConfig config = testConfig();
        config.mapping.padsPassThrough = passThrough;
        // 200 and 0x80 are too large for a data byte, and -1 would become FF if it were simply
        // cast to one byte.
        config.controls.controls["PAD 1"].id = 200;
        config.controls.controls["PAD 2"].id = -1;
        config.controls.controls["PAD 3"].id = 0x80;
        BridgeCore core(config, false);
        // Counts the messages examined, so that the test cannot pass merely because the core sent
        // nothing.
        std::size_t checked = 0;
        // Covers the channel statuses on all 16 channels; system messages from F0 upwards are left
        // out.
        for (int status = 0x80; status <= 0xEF; ++status) {
            // One packet per status: every first data byte with a few second ones, by running
            // status.
            Bytes packet{std::uint8_t(status)};
            for (int d1 = 0; d1 <= 0x7F; ++d1) {
                for (int d2 : {0x00, 0x01, 0x7F}) {
                    packet.push_back(std::uint8_t(d1));
                    packet.push_back(std::uint8_t(d2));
                }
            }
            for (PortRole role : allPortRoles) {
                for (const Effect& effect : core.handle(TouchMessage{role, packet})) {
                    const auto* toSample = effect.as<Effect::ToSample>();
                    // The size check has to come before bytes 1 and 2 are indexed.
                    if (toSample == nullptr || toSample->bytes.size() < 3) {
                        continue;
                    }
                    ++checked;
                    ASSERT_LE(toSample->bytes[1], 0x7F) << effect.summary();
                    ASSERT_LE(toSample->bytes[2], 0x7F) << effect.summary();
                }
            }
        }
        EXPECT_GT(checked, 100u); // every pad press, release and pressure at least
    }
}

TEST(DeepChain, CoreHoldingAVeryDeepShiftChainUsesAndDropsItWithoutRecursion) {
    constexpr int depth = 300'000;
    // Each pass wraps the chain built so far, so X, made last, is the outermost entry with 299,999
    // C entries beneath it.
    MappingEntryRef chain;
    for (int i = 0; i < depth; ++i) {
        chain = sends(i == depth - 1 ? "X" : "C", chain);
    }
    BridgeConfig config = testConfig();
    config.mapping.buttons["ERASE"] = sends("ERASE", std::move(chain));
    {
        // The inner scope ends the harness's life before SUCCEED, so its destructor runs as part
        // of the test.
        CoreHarness h(std::move(config));
        h.down(note::shift);
        h.down(note::erase);
        // With SHIFT held the shifted entry applies, so SHIFT is let go on the Sample before the
        // button's own note is pressed.
        EXPECT_EQ(h.take("toSample"),
                  (Lines{"toSample 90 01 7F", "toSample 80 01 00", "toSample 90 05 7F"}));
    }
    SUCCEED(); // reaching here means the chain was released without exhausting the stack
}

} // namespace
} // namespace ostrel
