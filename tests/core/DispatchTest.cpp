/*
 * Feeds raw MIDI packets to the core and checks how pads, buttons, knobs, the wheel and spare
 * buttons are routed. Most tests send bytes on the Public or Private port through touch(), or
 * whole button notes through down() and up(), then compare the recorded summaries. State carried
 * between messages matters throughout: held notes, half-received messages, modes and what has
 * already been logged. Because take() empties the whole record, each expectation covers just what
 * happened since the previous one. The spare-button tests also read the notes the core collects
 * while it is being constructed.
 */
#include "CoreHarness.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Being constexpr, it keeps sums such as padNote + 1 constant, so they fit a braced byte list
// without a narrowing cast.
constexpr std::uint8_t padNote = firstPadNote; // PAD 1; the Sample's PAD 1 is note 60 (3C)

// Builds the full log line for a discarded message. The second argument is the port name and the
// bytes of the first message that triggered it, as in "Public B0 55 01".
std::string dropped(std::string_view reason, std::string_view portAndBytes) {
    return "log dropped (" + std::string(reason) + "): " + std::string(portAndBytes) +
           "; logged once per status/data1";
}

// The press keeps its velocity 64, while the release velocity 40 is replaced by 00. By the second
// release the pad is no longer held, so nothing is sent.
TEST(Pads, PressAndReleaseTranslateToTheSamplePadAndReleaseOnlyOnce) {
    CoreHarness h;
    h.touch(PortRole::Public, {0x99, padNote, 0x64});
    h.touch(PortRole::Public, {0x89, padNote, 0x40});
    h.touch(PortRole::Public, {0x89, padNote, 0x40});
    EXPECT_EQ(h.take("toSample"), (Lines{"toSample 99 3C 64", "toSample 89 3C 00"}));
}

// PAD 2 arrives as note 37 (25 in hexadecimal). With translation on, id 70 replaces it as 46; a
// missing pad, or an id outside 0 to 127 such as 200 or -1, leaves the note as it came.
TEST(Pads, TranslationFallsBackToTheTouchNote) {
    struct Case {
        const char* name;
        bool passThrough;
        std::optional<int> samplePadId; // absent: the controls table has no PAD 2
        std::string expected;
    };
    for (const Case& c : {Case{"pass-through", true, 70, "toSample 99 25 7F"},
                          Case{"translated", false, 70, "toSample 99 46 7F"},
                          Case{"no PAD 2 in the table", false, std::nullopt, "toSample 99 25 7F"},
                          Case{"PAD 2 id not a note", false, 200, "toSample 99 25 7F"},
                          Case{"PAD 2 id negative", false, -1, "toSample 99 25 7F"}}) {
        BridgeConfig config = testConfig();
        config.mapping.padsPassThrough = c.passThrough;
        if (c.samplePadId) {
            config.controls.controls["PAD 2"].id = *c.samplePadId;
        } else {
            config.controls.controls.erase("PAD 2");
        }
        CoreHarness h(config);
        h.touch(PortRole::Public, {0x99, padNote + 1, 0x7F});
        EXPECT_EQ(h.take("toSample"), Lines{c.expected}) << c.name;
    }
}

// Velocity 0 has to be recognised as a release before full level raises velocities, otherwise the
// second message would become another press at 7F.
TEST(Pads, FullLevelSendsVelocity127ButReleasesWithZero) {
    CoreHarness h;
    h.down(note::fullLevel);
    h.up(note::fullLevel);
    h.touch(PortRole::Public, {0x99, padNote, 12});
    h.touch(PortRole::Public, {0x99, padNote, 0}); // note-on with velocity 0 releases
    EXPECT_EQ(h.take("toSample"), (Lines{"toSample 99 3C 7F", "toSample 89 3C 00"}));
}

// PAD 3 is not held, so its pressure goes to the note a press would use, 62 or 3E. The second
// packet holds two messages: the press is raised from 10 to 7F by full level, but pressure 22
// passes unchanged.
TEST(Pads, PressureGoesToTheHeldNoteOrTheNoteThePadWouldPress) {
    CoreHarness h;
    h.down(note::fullLevel); // does not touch pressure values
    h.touch(PortRole::Public, {0xA9, padNote + 2, 0x33});
    h.touch(PortRole::Public, {0x99, padNote, 0x10, 0xA9, padNote, 0x22});
    EXPECT_EQ(h.take("toSample"),
              (Lines{"toSample A9 3E 33", "toSample 99 3C 7F", "toSample A9 3C 22"}));
}

// Being on the pad channel is not enough: the port must match and the name must carry a pad number
// from 1 to 16.
TEST(Pads, NotesThatAreNotPadsOfThisPortAreReportedOnDownOnly) {
    CoreHarness h;
    h.touch(PortRole::Private, {0x99, padNote, 0x7F}); // a pad note on the wrong port
    h.touch(PortRole::Public, {0x99, 60, 0x7F});       // PAD 17
    h.touch(PortRole::Public, {0x99, 61, 0x7F});       // PAD 0
    h.touch(PortRole::Public, {0x99, 62, 0x7F});       // PAD X
    h.touch(PortRole::Public, {0x89, 63, 0x00});       // release: silent
    // Logged although 99 3E was reported just before, because the status byte A9 differs.
    h.touch(PortRole::Public, {0xA9, 62, 0x10});       // pressure of a non-pad
    EXPECT_EQ(h.take("log"), (Lines{dropped("not a pad note on this port", "Private 99 24 7F"),
                                    dropped("not a pad note on this port", "Public 99 3C 7F"),
                                    dropped("not a pad note on this port", "Public 99 3D 7F"),
                                    dropped("not a pad note on this port", "Public 99 3E 7F"),
                                    dropped("unknown Touch message", "Public A9 3E 10")}));
    EXPECT_EQ(h.take("toSample"), Lines{});
}

// The value byte does not count towards a repeat: the three values for controller 55 give one
// line, and so do the two C0 05 messages. A different controller or channel is reported anew.
TEST(Dispatch, UnusableMessagesAreReportedOncePerStatusAndFirstDataByte) {
    CoreHarness h;
    h.touch(PortRole::Public, {0xB0, 0x55, 0x01, 0x55, 0x02, 0x55, 0x7F}); // running status
    h.touch(PortRole::Public, {0xB0, 0x56, 0x01});                         // another controller
    h.touch(PortRole::Public, {0xB1, 0x55, 0x01});                         // another channel
    h.touch(PortRole::Public, {0x90, 0x70, 0x7F, 0x80, 0x71, 0x00});       // note-off: silent
    // C0 and D0 messages carry one data byte and E0 carries two, so this packet splits into C0 05,
    // D0 10 and E0 00 40.
    h.touch(PortRole::Private, {0xC0, 0x05, 0xD0, 0x10, 0xE0, 0x00, 0x40});
    h.touch(PortRole::Private, {0xC0, 0x05});
    EXPECT_EQ(h.take("log"), (Lines{dropped("unknown Touch control", "Public B0 55 01"),
                                    dropped("unknown Touch control", "Public B0 56 01"),
                                    dropped("unknown Touch control", "Public B1 55 01"),
                                    dropped("unknown Touch control", "Public 90 70 7F"),
                                    dropped("unknown Touch message", "Private C0 05"),
                                    dropped("unknown Touch message", "Private D0 10"),
                                    dropped("unknown Touch message", "Private E0 00 40")}));
}

// Each port's hold is remembered separately. The Public release sends nothing because Private
// still holds PLAY, and Private's repeated down does not require a second up.
TEST(Dispatch, ButtonOnBothPortsPressesAtFirstDownAndReleasesAtLastUp) {
    CoreHarness h;
    h.down(note::play, PortRole::Public);
    h.down(note::play, PortRole::Private);
    h.down(note::play, PortRole::Private); // repeated down on one port: nothing
    h.up(note::play, PortRole::Public);
    EXPECT_EQ(h.take("toSample"), Lines{"toSample 90 02 7F"});
    h.touch(PortRole::Private, {0x90, note::play, 0x00}); // velocity 0 is an up
    EXPECT_EQ(h.take("toSample"), Lines{"toSample 80 02 00"});
}

// Both ports are left with an unfinished message, PLAY on Public and REC on Private. The lone 7F
// must complete PLAY; a shared buffer would mix the two.
TEST(Dispatch, MessageSplitAcrossPacketsIsCompletedOnItsOwnPort) {
    CoreHarness h;
    h.touch(PortRole::Public, {0x90, note::play});
    h.touch(PortRole::Private, {0x90, note::rec});
    EXPECT_EQ(h.take("toSample"), Lines{});
    h.touch(PortRole::Public, {0x7F});
    EXPECT_EQ(h.take("toSample"), Lines{"toSample 90 02 7F"});
}

// The wheel uses the turn frame B1 of JOG (id 11, 0B) and both values are forwarded as received.
// Q5 is named like a knob but is treated as an ordinary controller.
TEST(Dispatch, NonKnobControllersFollowTheTurnRule) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.touch(PortRole::Public, {0xB0, cc::wheel, 0x41, 0xB0, cc::wheel, 0x7F});
    h.touch(PortRole::Public, {0xB0, cc::q5, 0x10});     // Q5 is no knob and has no entry
    h.touch(PortRole::Public, {0xB0, cc::slider, 0x10}); // known but unmapped
    EXPECT_EQ(h.take(), (Lines{"toSample B1 0B 41", "toSample B1 0B 7F",
                               dropped("unmapped Touch control Q5", "Public B0 14 10"),
                               dropped("unmapped Touch control SLIDER", "Public B0 15 10")}));
}

// Expected ui line for a knob, with the keys in alphabetical order. The name is that of the knob's
// target, or of the knob itself when it has no target.
std::string knobObject(std::string_view name, std::string_view q, int value, bool touched) {
    return "ui kind=knob,name=" + std::string(name) + ",q=" + std::string(q) +
           ",t=ui,touched=" + (touched ? "true" : "false") + ",value=" + std::to_string(value);
}

// The bank and SHIFT each flip the choice between VOLUME and FILTER, so with both active Q4 is
// back on VOLUME.
TEST(Knobs, FourthKnobFollowsQlinkBankAndShiftInvertsIt) {
    CoreHarness h;
    auto turnQ4 = [&](std::uint8_t value) {
        // Drops the frames and ui lines left by the button presses between turns, so only the
        // knob's own frame is returned.
        h.take();
        h.touch(PortRole::Public, {0xB0, cc::q4, value});
        return h.take("toSample");
    };
    EXPECT_EQ(turnQ4(1), Lines{"toSample B0 0F 01"}); // VOLUME
    h.down(note::qlinkBank);
    h.up(note::qlinkBank);
    EXPECT_EQ(turnQ4(2), Lines{"toSample B0 0E 02"}); // FILTER
    h.down(note::shift);
    EXPECT_EQ(turnQ4(3), Lines{"toSample B0 0F 03"}); // VOLUME again while SHIFT is held
    h.up(note::shift);
    EXPECT_EQ(turnQ4(4), Lines{"toSample B0 0E 04"});
}

// Q1 moves from TUNE (0C) to FILTER (0E) while SHIFT is down, and back afterwards. The "toSample
// B0" filter leaves out SHIFT's own 90 and 80 frames.
TEST(Knobs, OtherKnobsUseTheirShiftTargetOnlyWhileShiftIsHeld) {
    CoreHarness h;
    h.down(note::qlinkBank); // no effect on Q1
    h.touch(PortRole::Public, {0xB0, cc::q1, 0x05});
    h.down(note::shift);
    h.touch(PortRole::Public, {0xB0, cc::q1, 0x06});
    h.up(note::shift);
    h.touch(PortRole::Public, {0xB0, cc::q1, 0x07});
    EXPECT_EQ(h.take("toSample B0"),
              (Lines{"toSample B0 0C 05", "toSample B0 0E 06", "toSample B0 0C 07"}));
}

// Touching sends nothing to the Sample; it only changes the touched flag, and the page keeps being
// told the last value, 100. The release on Private is ignored because the touch began on Public.
TEST(Knobs, TurnAndTouchReportTheKnobToThePage) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.touch(PortRole::Public, {0xB0, cc::q2, 100});
    h.down(note::q2Touch);
    h.up(note::q2Touch, PortRole::Private); // not down on that port: nothing
    h.up(note::q2Touch);
    EXPECT_EQ(h.take(),
              (Lines{"toSample B0 0D 64", knobObject("LEVEL", "Q2", 100, false),
                     knobObject("LEVEL", "Q2", 100, true), knobObject("LEVEL", "Q2", 100, false)}));
}

// The two turns share status and controller, so one line is logged. They do not count as a value
// either: the later touch shows 0, under the knob's own name.
TEST(Knobs, KnobWithoutTargetIsReportedButItsTouchStillShows) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.touch(PortRole::Public, {0xB0, cc::q3, 0x10, 0xB0, cc::q3, 0x11});
    h.down(note::q3Touch);
    EXPECT_EQ(h.take(), (Lines{dropped("unmapped Touch control Q3", "Public B0 12 10"),
                               knobObject("Q3", "Q3", 0, true)}));
}

// Spares are handled in id order, whatever order they are listed in: 2, 20, 20, 25, 30, 40, 45.
// That position gives the SPARE number, conflicts included, so the first 20 is SPARE 2, 40 is
// SPARE 6 and 45 is SPARE 7. The spare named REC takes REC's mapping without a note, while an
// unrecognised name is treated like no name.
TEST(SpareButtons, AreAssignedInIdOrderWithNotesForConflictsAndExhaustion) {
    BridgeConfig config = testConfig();
    auto spare = [](int id, std::optional<std::string> name = std::nullopt) {
        return SpareButton{.id = id,
                           .channel = 0,
                           .port = PortRole::Public,
                           .led = std::nullopt,
                           .name = std::move(name)};
    };
    config.profile.spares = {spare(30),        spare(20), spare(note::play),        spare(20),
                             spare(25, "REC"), spare(40), spare(45, "NOT A BUTTON")};
    // The first name is not in the controls table and is passed over without using up a spare, so
    // note 20 gets A and note 30 gets B.
    config.mapping.spareOrder = {"NOT A CONTROL", "A", "B"};
    CoreHarness h(config);
    EXPECT_EQ(h.core.setupNotes,
              (Lines{"spare note 2 is already PLAY; ignored", "spare note 20 -> A",
                     "spare note 20 is already SPARE 2; ignored", "spare note 30 -> B",
                     "spare note 40 has no mapping left (spares.order exhausted)",
                     "spare note 45 has no mapping left (spares.order exhausted)"}));

    for (int n : {20, 25, 30, 40, 45}) {
        h.down(n);
        h.up(n);
    }
    // Note 40 (28 in hexadecimal) was already reported in the loop, so this press must not add a
    // second line.
    h.down(40);
    EXPECT_EQ(h.take("log"), (Lines{dropped("unmapped Touch control SPARE 6", "Public 90 28 7F"),
                                    dropped("unmapped Touch control SPARE 7", "Public 90 2D 7F")}));
    // The take above also discarded the frames from the loop, so the working spares are pressed
    // again: 20 sends A (07) and 25 sends REC (03).
    h.down(20);
    h.up(20);
    h.down(25);
    EXPECT_EQ(h.take("toSample"),
              (Lines{"toSample 90 07 7F", "toSample 80 07 00", "toSample 90 03 7F"}));
}

// Spare channels are not capped, so a key computed in 32 bits would wrap: channel 2^24 lands
// on channel 0's keys and the second spare would be taken for a conflict.
TEST(SpareButtons, HugeChannelsKeepTheirOwnControlKeys) {
    BridgeConfig config = testConfig();
    auto spare = [](int channel) {
        return SpareButton{.id = 20,
                           .channel = channel,
                           .port = PortRole::Public,
                           .led = std::nullopt,
                           .name = std::nullopt};
    };
    // The id and port are the same for all three, so the channel alone keeps them apart. The third
    // gets no control because the order lists two, not because of a conflict.
    config.profile.spares = {spare(0), spare(1 << 24), spare(std::numeric_limits<int>::max())};
    config.mapping.spareOrder = {"A", "B"};
    CoreHarness h(config);
    EXPECT_EQ(h.core.setupNotes,
              (Lines{"spare note 20 -> A", "spare note 20 -> B",
                     "spare note 20 has no mapping left (spares.order exhausted)"}));
}

} // namespace
} // namespace ostrel
