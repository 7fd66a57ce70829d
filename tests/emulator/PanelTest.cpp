#include "sim/emulator/Panel.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Events = PanelEvents;
using Led = PanelEvent::Led;
using Pad = PanelEvent::Pad;
using Hit = PanelEvent::PadHit;
using Value = PanelEvent::Value;

// Shipped table: PAD n has note 36 + n on channel 10, SHIFT id 1 (LED 1), PAD BANK id 2 (LED 2),
// REC id 11, TUNE controller 70, DATA controller 100; bank LEDs 57..64.
constexpr Rgb dark{0, 0, 0};

class PanelTest : public ::testing::Test {
protected:
    Panel panel{testing::shippedControls()};

    Events midi(Bytes bytes) { return panel.receive(bytes); }

    std::vector<int> litBankLeds() const {
        std::vector<int> lit;
        for (int id : panel.bankLedIds()) {
            if (panel.state().leds.at(id) > 0) {
                lit.push_back(id);
            }
        }
        return lit;
    }
};

TEST_F(PanelTest, StartsOnBankAWithEverythingElseDark) {
    EXPECT_EQ(panel.bankLedIds(), (std::vector<int>{57, 58, 59, 60, 61, 62, 63, 64}));
    EXPECT_EQ(panel.state().bank, 0);
    // Every LED of the table is known: 25 buttons and 8 bank LEDs.
    EXPECT_EQ(panel.state().leds.size(), 33u);
    for (const auto& [id, level] : panel.state().leds) {
        EXPECT_EQ(level, id == 57 ? Panel::lit : 0) << id;
    }
    for (const Rgb& rgb : panel.state().pads) {
        EXPECT_EQ(rgb, dark);
    }
    EXPECT_EQ(panel.state().values.size(), 9u); // 8 knobs and the wheel
    EXPECT_EQ(panel.state().values.at("DATA"), 0);
}

TEST_F(PanelTest, PadNoteOnLightsByVelocityAndNoteOffDarkens) {
    EXPECT_EQ(midi({0x99, 37, 20}), (Events{{Pad{0, Panel::velocityColour(20)}}, {Hit{0, 20}}}));
    EXPECT_EQ(panel.state().pads[0], Panel::velocityColour(20));
    EXPECT_EQ(midi({0x89, 37, 0}), (Events{{Pad{0, dark}}}));

    // A note-on with velocity 0 is a note-off too.
    midi({0x99, 52, 127});
    EXPECT_EQ(midi({0x99, 52, 0}), (Events{{Pad{15, dark}}}));

    // Soft is green, hard is red, and every component is a level the bridge takes as it is.
    EXPECT_EQ(Panel::velocityColour(1), (Rgb{2, 127, 0}));
    EXPECT_EQ(Panel::velocityColour(64), (Rgb{127, 126, 0}));
    EXPECT_EQ(Panel::velocityColour(127), (Rgb{127, 0, 0}));
}

TEST_F(PanelTest, OneFrameMayCarrySeveralMessagesWithRunningStatus) {
    EXPECT_EQ(midi({0x99, 38, 127, 39, 127, 0xB0, 70, 64}),
              (Events{{Pad{1, Panel::velocityColour(127)}},
                      {Hit{1, 127}},
                      {Pad{2, Panel::velocityColour(127)}},
                      {Hit{2, 127}},
                      {Value{"TUNE", 64}}}));
}

TEST_F(PanelTest, MessagesOfNoControlAreIgnored) {
    for (const Bytes& bytes : {Bytes{0x90, 0x7F, 0x7F},       // no control with id 127
                               Bytes{0xA9, 37, 40},           // pad pressure
                               Bytes{0x91, 1, 0x7F},          // SHIFT's note on channel 2
                               Bytes{0xF0, 0x47, 0x01, 0xF7}, // SysEx
                               Bytes{0x90, 1}}) {             // an unfinished message
        EXPECT_EQ(midi(bytes), Events{}) << hexString(bytes);
    }
    EXPECT_EQ(panel.state().leds.at(1), 0);
}

TEST_F(PanelTest, MomentaryButtonsLightWhileHeld) {
    EXPECT_EQ(midi({0x90, 1, 0x7F}), (Events{{Led{1, Panel::lit}}}));
    EXPECT_EQ(midi({0x90, 1, 0x7F}), Events{}); // still lit: nothing changes
    EXPECT_EQ(midi({0x80, 1, 0}), (Events{{Led{1, 0}}}));
    midi({0x90, 13, 0x7F}); // STOP
    EXPECT_EQ(midi({0x90, 13, 0}), (Events{{Led{13, 0}}}));
}

TEST_F(PanelTest, LatchingButtonsToggleOnPress) {
    for (int id : {3, 4, 5, 6, 11, 12, 14}) { // FULL LEVEL, 16 LEVELS, NOTE REPEAT, LATCH, REC,
                                              // OVERDUB, PLAY
        const auto b = static_cast<std::uint8_t>(id);
        EXPECT_EQ(midi({0x90, b, 0x7F}), (Events{{Led{id, Panel::lit}}})) << id;
        EXPECT_EQ(midi({0x80, b, 0}), Events{}) << id;
        EXPECT_EQ(midi({0x90, b, 0x7F}), (Events{{Led{id, 0}}})) << id;
        EXPECT_EQ(midi({0x80, b, 0}), Events{}) << id;
    }
}

TEST_F(PanelTest, PadBankStepsThroughAllBanksAndBack) {
    const std::string letters = "ABCDEFGH";
    for (int step = 1; step <= 8; ++step) {
        const int from = (step - 1) % 8, to = step % 8;
        // The old bank goes dark before the new one lights; PAD BANK's own LED shows the press.
        Events expected{{Led{57 + from, 0}}, {Led{57 + to, Panel::lit}}, {Led{2, Panel::lit}}};
        EXPECT_EQ(midi({0x90, 2, 0x7F}), expected) << letters[static_cast<std::size_t>(to)];
        EXPECT_EQ(midi({0x80, 2, 0}), (Events{{Led{2, 0}}}));
        EXPECT_EQ(panel.state().bank, to);
        EXPECT_EQ(litBankLeds(), std::vector<int>{57 + to});
    }
}

TEST_F(PanelTest, KnobsSetAndTheWheelTurnsWithinRange) {
    EXPECT_EQ(midi({0xB0, 70, 100}), (Events{{Value{"TUNE", 100}}}));
    EXPECT_EQ(midi({0xB0, 70, 100}), Events{});

    struct Turn {
        std::uint8_t value;
        int expected;
    };
    // From 0: relative steps, clamped to 0..127; 0 and 64 do not move.
    for (const Turn& turn : {Turn{1, 1}, Turn{63, 64}, Turn{127, 63}, Turn{65, 0}, Turn{64, 0},
                             Turn{0, 0}, Turn{63, 63}, Turn{63, 126}, Turn{5, 127}}) {
        midi({0xB0, 100, turn.value});
        EXPECT_EQ(panel.state().values.at("DATA"), turn.expected) << int(turn.value);
    }
}

TEST_F(PanelTest, PagePressesActAsPanelPresses) {
    EXPECT_EQ(panel.press("PAD 3"), (Events{{Pad{2, Panel::velocityColour(127)}}, {Hit{2, 127}}}));
    EXPECT_EQ(panel.release("PAD 3"), (Events{{Pad{2, dark}}}));
    EXPECT_EQ(panel.press("REC"), (Events{{Led{11, Panel::lit}}}));
    EXPECT_EQ(panel.release("REC"), Events{});
    EXPECT_EQ(panel.press("PAD BANK").front(), (PanelEvent{Led{57, 0}}));
    EXPECT_EQ(panel.state().bank, 1);
    EXPECT_EQ(panel.press("NO SUCH BUTTON"), Events{});
    EXPECT_EQ(panel.press("TUNE"), Events{}); // a knob has nothing to press
}

TEST_F(PanelTest, RestoreKeepsWhatTheUserSetButNoHeldButton) {
    PanelState saved = panel.state();
    saved.leds[11] = Panel::lit; // REC latched
    saved.leds[1] = Panel::lit;  // SHIFT was held at the stop
    saved.leds[999] = 1;         // not on this panel
    saved.pads[4] = {1, 2, 3};
    saved.bank = 5;
    saved.values["TUNE"] = 90;
    saved.values["GONE"] = 3;

    Panel restored{testing::shippedControls()};
    restored.restore(saved);
    const PanelState& state = restored.state();
    EXPECT_EQ(state.leds.at(11), Panel::lit);
    EXPECT_EQ(state.leds.at(1), 0);
    EXPECT_FALSE(state.leds.contains(999));
    EXPECT_EQ(state.pads[4], (Rgb{1, 2, 3}));
    EXPECT_EQ(state.bank, 5);
    EXPECT_EQ(state.leds.at(57), 0);
    EXPECT_EQ(state.leds.at(62), Panel::lit);
    EXPECT_EQ(state.values.at("TUNE"), 90);
    EXPECT_FALSE(state.values.contains("GONE"));

    // The next PAD BANK press goes on from the restored bank.
    restored.press("PAD BANK");
    EXPECT_EQ(restored.state().bank, 6);
}

TEST(PanelTable, WithoutEightBankLedsTheBridgesDefaultsAreLit) {
    ControlsTable table;
    table.controls["PAD BANK"] = {"PAD BANK", 2, "90 {id} {value}", "80 {id} {value}", {}, {}, {}};
    table.bankLeds = {{1, "A"}, {2, "B"}, {3, "C"}};
    Panel panel{table};
    EXPECT_EQ(panel.bankLedIds(), (std::vector<int>{57, 58, 59, 60, 61, 62, 63, 64}));
    EXPECT_EQ(panel.receive(Bytes{0x90, 2, 0x7F}), (Events{{Led{57, 0}}, {Led{58, Panel::lit}}}));
}

TEST(PanelTable, TemplatesWithFixedValuesAndIdsAboveSevenBitsMatch) {
    ControlsTable table;
    // id 300 goes out as 300 & 127 = 44; a press without a value slot is a full press.
    table.controls["ERASE"] = {"ERASE", 300, "90 {id} 7F", "80 {id} 00", {}, {}, 9};
    Panel panel{table};
    EXPECT_EQ(panel.receive(Bytes{0x90, 44, 0x7F}), (Events{{PanelEvent::Led{9, Panel::lit}}}));
    EXPECT_EQ(panel.receive(Bytes{0x90, 44, 0x40}), Events{}); // not this control's frame
    EXPECT_EQ(panel.receive(Bytes{0x80, 44, 0x00}), (Events{{PanelEvent::Led{9, 0}}}));
}

} // namespace
} // namespace ostrel
