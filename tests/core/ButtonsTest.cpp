/*
 * Presses and releases buttons on a simulated bridge and compares the resulting effect summaries,
 * in order, with expected lines. Each test adjusts a fresh configuration where needed, builds a
 * harness from it, and feeds notes in with down() and up(). The harness runs the resulting effects
 * at once and records them until take() or takeTimed() empties the record. Macro steps are spread
 * over virtual time, so they appear after advance().
 */
#include "CoreHarness.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Sample frames of the test controls table.
const std::string shiftPress = "toSample 90 01 7F", shiftRelease = "toSample 80 01 00";
// The middle byte is the control's id from testConfig() in hexadecimal, so renumbering a control
// there means changing these frames too.
const std::string playPress = "toSample 90 02 7F", playRelease = "toSample 80 02 00";
const std::string xPress = "toSample 90 05 7F", xRelease = "toSample 80 05 00";
const std::string cPress = "toSample 90 09 7F", cRelease = "toSample 80 09 00";

// PLAY's entry has no shift variant, so the Sample must see a real SHIFT plus PLAY: SHIFT stays
// down around both PLAY frames.
TEST(Shift, HeldShiftStaysHeldOnTheSampleForAButtonWithoutShiftEntry) {
    CoreHarness h;
    h.down(note::shift);
    h.down(note::play);
    h.up(note::play);
    h.up(note::shift);
    EXPECT_EQ(h.take("toSample"), (Lines{shiftPress, playPress, playRelease, shiftRelease}));
}

// The bridge has already sent SHIFT when ERASE arrives, so it must release it before X goes out,
// or the Sample would see SHIFT plus X. SHIFT is pressed again once X is up, because the button is
// still held.
TEST(Shift, ShiftedCombinationLiftsSampleShiftAndRestoresItAfterwards) {
    CoreHarness h;
    h.down(note::shift);
    h.down(note::erase); // ERASE's shift entry sends X
    h.up(note::erase);
    h.up(note::shift);
    EXPECT_EQ(h.take("toSample"),
              (Lines{shiftPress, shiftRelease, xPress, xRelease, shiftPress, shiftRelease}));
}

TEST(Shift, CombinationReleasedAfterShiftDoesNotPressShiftAgain) {
    CoreHarness h;
    h.down(note::shift);
    h.down(note::erase);
    h.up(note::shift); // the combination already released the Sample's SHIFT
    h.up(note::erase);
    EXPECT_EQ(h.take("toSample"), (Lines{shiftPress, shiftRelease, xPress, xRelease}));
}

// The first combination lifts SHIFT and the second finds it already lifted, so one release frame
// is sent for both. Ending ERASE yields just X's release, since PLAY's combination is still down;
// ending PLAY brings SHIFT back.
TEST(Shift, SampleShiftReturnsOnlyWhenTheLastShiftedCombinationEnds) {
    BridgeConfig config = testConfig();
    config.mapping.buttons["PLAY"] = sends("PLAY", sends("C"));
    CoreHarness h(config);
    h.down(note::shift);
    h.down(note::erase);
    h.down(note::play);
    h.up(note::erase);
    EXPECT_EQ(h.take("toSample"), (Lines{shiftPress, shiftRelease, xPress, cPress, xRelease}));
    h.up(note::play);
    EXPECT_EQ(h.take("toSample"), (Lines{cRelease, shiftPress}));
}

// Holding SHIFT counts through the control its entry sends. With a bridge action there instead,
// nothing is sent for SHIFT and ERASE uses its plain entry, id 10 or 0A, rather than X.
TEST(Shift, EntryWithoutSendIsIgnoredEntirely) {
    BridgeConfig config = testConfig();
    config.mapping.buttons["SHIFT"] = bridgeAction("fullLevel");
    CoreHarness h(config);
    h.down(note::shift);
    h.down(note::erase); // not shifted: SHIFT never counted as held
    EXPECT_EQ(h.take("toSample"), Lines{"toSample 90 0A 7F"});
}

// The control lifted and restored around a combination comes from the mapping, not from the name
// SHIFT: here C is released before X and pressed again after it.
TEST(Shift, ShiftControlIsWhatTheShiftEntrySends) {
    BridgeConfig config = testConfig();
    config.mapping.buttons["SHIFT"] = sends("C");
    CoreHarness h(config);
    h.down(note::shift);
    h.down(note::erase);
    h.up(note::erase);
    EXPECT_EQ(h.take("toSample"), (Lines{cPress, cRelease, xPress, xRelease, cPress}));
}

// Step i is pressed at 60 * i ms and released 30 ms later, with i counting usable steps alone. In
// the second case C therefore starts at 60 ms, not at 180. A new harness per case starts the
// virtual clock at 0.
TEST(Macros, TapEachUsableControlSixtyMillisecondsApart) {
    struct Case {
        const char* name;
        std::vector<std::string> controls;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"three controls",
         {"A", "B", "C"},
         {"0 toSample 90 07 7F", "30 toSample 80 07 00", "60 toSample 90 08 7F",
          "90 toSample 80 08 00", "120 toSample 90 09 7F", "150 toSample 80 09 00"}},
        {"unusable steps leave no gap",
         {"A", "MISSING", "NOPRESS", "C"},
         {"0 toSample 90 07 7F", "30 toSample 80 07 00", "60 toSample 90 09 7F",
          "90 toSample 80 09 00"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        BridgeConfig config = testConfig();
        config.mapping.buttons["MACRO"] = macro(c.controls);
        CoreHarness h(config);
        h.down(note::macro);
        h.up(note::macro); // releasing the button early changes nothing
        h.advance(1000);
        EXPECT_EQ(h.takeTimed("toSample"), c.expected) << c.name;
    }
}

// Startup output is discarded first, so the three lines belong to the three presses; the releases
// add none.
TEST(Buttons, BridgeModesToggleOnPressOnly) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.down(note::fullLevel);
    h.up(note::fullLevel);
    h.down(note::fullLevel);
    h.up(note::fullLevel);
    h.down(note::qlinkBank);
    EXPECT_EQ(h.take(), (Lines{"ui fullLevel=true,kind=bridge,q4=VOLUME,t=ui,touch=offline",
                               "ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline",
                               "ui fullLevel=false,kind=bridge,q4=FILTER,t=ui,touch=offline"}));
}

TEST(Buttons, UnusableEntriesAreLogged) {
    BridgeConfig config = testConfig();
    config.mapping.buttons["REC"] = bridgeAction("bank"); // no bank index
    CoreHarness h(config);
    // UNMAPPED is pressed twice to show that the repeat is not logged. The ui line appears because
    // start() was not run before the first press.
    for (int n : {note::broken, note::nothing, note::rec, note::unmapped, note::unmapped}) {
        h.down(n);
        h.up(n);
    }
    EXPECT_EQ(h.take(),
              (Lines{"log mapping BROKEN: no press frame for \"NOPRESS\"",
                     "ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline",
                     "log mapping NOTHING: entry has no usable action",
                     "log mapping REC: entry has no usable action",
                     "log dropped (unmapped Touch control UNMAPPED): Public 90 0B 7F; logged once "
                     "per status/data1"}));
}

TEST(Buttons, SendTakesPrecedenceOverMacroAndBridge) {
    BridgeConfig config = testConfig();
    auto entry = std::make_shared<MappingEntry>();
    entry->send = "X";
    entry->macro = std::vector<std::string>{"A"};
    entry->bridge = "fullLevel";
    config.mapping.buttons["MACRO"] = entry;
    CoreHarness h(config);
    h.down(note::macro);
    h.up(note::macro);
    // Long enough for a tap of A, pressed at 0 and released at 30 ms, to show up if the macro had
    // been chosen.
    h.advance(100);
    EXPECT_EQ(h.take("toSample"), (Lines{xPress, xRelease}));
}

} // namespace
} // namespace ostrel
