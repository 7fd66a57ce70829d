/*
 * Checks how a profile becomes a panel of named controls, how gestures on those controls become
 * MIDI messages, and how the lights the device was sent are read back for one control. The panels
 * come from the shipped profile, so the names and numbers expected here follow that file and
 * change with it. Gestures and light lookups are static calls that take a control out of a panel;
 * the helpers fetch a button by name and turn a message into one comparable line.
 */
#include "virtualtouch/TouchPanel.h"

#include "config/Bytes.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

// The reference points into the panel's own list, so the panel has to outlive it.
const TouchControl& button(const TouchPanel& panel, const std::string& name) {
    auto found = std::ranges::find(panel.buttons(), name, &TouchPanel::Button::name);
    EXPECT_NE(found, panel.buttons().end()) << name;
    return found->control;
}

// Port and bytes share one string, so a message on the wrong port fails the same comparison as a
// wrong byte.
std::string text(const TouchMessage& message) {
    return std::string(label(message.role)) + " " + hexString(message.bytes);
}

TEST(TouchPanel, TheShippedProfileGivesEveryControlOfTheTouch) {
    const TouchPanel panel = TouchPanel::fromProfile(testing::shippedTouchProfile());
    // Asserted rather than expected, since front() and back() below need elements to exist.
    ASSERT_EQ(panel.pads().size(), 16u);
    EXPECT_EQ(panel.pads().front().name, "PAD 1");
    EXPECT_EQ(panel.pads().back().name, "PAD 16");
    EXPECT_EQ(panel.pads().back().colourIndex, 15);
    ASSERT_EQ(panel.knobs().size(), 4u);
    EXPECT_EQ(panel.knobs()[3].name, "Q4");
    ASSERT_TRUE(panel.knobs()[3].touch);
    EXPECT_EQ(panel.knobs()[3].touch->id, 87);
    ASSERT_TRUE(panel.wheel());
    EXPECT_EQ(panel.wheel()->id, 100);
    // Knob sensors are not buttons; spares are, under their mapped name or their note.
    for (const auto& b : panel.buttons()) {
        EXPECT_FALSE(b.name.ends_with("TOUCH")) << b.name;
    }
    EXPECT_EQ(button(panel, "TC").id, 116);
    EXPECT_EQ(button(panel, "TC").led, 116);
    EXPECT_EQ(button(panel, "SPARE 112").led, std::nullopt);
    EXPECT_EQ(panel.buttons().size(), 20u + 5u);
}

TEST(TouchPanel, EachGestureIsTheMessageTheDeviceSends) {
    const TouchPanel panel = TouchPanel::fromProfile(testing::shippedTouchProfile());
    const TouchControl& pad1 = panel.pads()[0].control;
    const TouchControl& q1 = panel.knobs()[0].turn;
    const TouchControl& q1Touch = *panel.knobs()[0].touch;
    const TouchControl& wheel = *panel.wheel();
    // Written by hand to show that channel and port come from the control: channel 2 lands in the
    // low half of the status byte, giving 92 for a press.
    const TouchControl privateButton{"X", ControlKind::note, 2, 5, PortRole::Private, 5};
    // Values are held to seven bits: 200 and 300 become 7F, -3 becomes 00. A strike stops at 1
    // because MIDI reads a note-on with velocity 0 as a release. The wheel sends seven-bit two's
    // complement held to -63..63: -1 is 128 - 1 = 7F, and -500 becomes 128 - 63 = 65, hex 41.
    const struct {
        TouchMessage message;
        std::string expected;
    } cases[] = {
        {TouchPanel::padDown(pad1, 100), "Public 99 25 64"},
        {TouchPanel::padDown(pad1, 0), "Public 99 25 01"}, // a strike always sounds
        {TouchPanel::padDown(pad1, 200), "Public 99 25 7F"},
        {TouchPanel::padPressure(pad1, 40), "Public A9 25 28"},
        {TouchPanel::padPressure(pad1, -3), "Public A9 25 00"},
        {TouchPanel::padUp(pad1), "Public 89 25 00"},
        {TouchPanel::buttonDown(button(panel, "BANK B")), "Public 90 24 7F"},
        {TouchPanel::buttonUp(button(panel, "BANK B")), "Public 80 24 00"},
        {TouchPanel::buttonDown(privateButton), "Private 92 05 7F"},
        {TouchPanel::knobTurn(q1, 65), "Public B0 10 41"},
        {TouchPanel::knobTurn(q1, 300), "Public B0 10 7F"},
        {TouchPanel::knobTouch(q1Touch, true), "Public 90 54 7F"},
        {TouchPanel::knobTouch(q1Touch, false), "Public 80 54 00"},
        {*TouchPanel::wheelTurn(wheel, 1), "Public B0 64 01"},
        {*TouchPanel::wheelTurn(wheel, -1), "Public B0 64 7F"},
        {*TouchPanel::wheelTurn(wheel, -500), "Public B0 64 41"}, // -63
        {*TouchPanel::wheelTurn(wheel, 500), "Public B0 64 3F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.message), c.expected);
    }
    // No step gives no message, so this case stays out of the table, which dereferences its wheel
    // results.
    EXPECT_EQ(TouchPanel::wheelTurn(wheel, 0), std::nullopt);
}

TEST(TouchPanel, LightsAreReadThroughThePadMapAndEitherPort) {
    TouchProfile profile = testing::shippedTouchProfile();
    // Reversed, the map gives PAD 1 colour index 15 and PAD 16 index 0; a lookup that ignored it
    // would fail both colour checks.
    std::ranges::reverse(profile.padColour.indexMap);
    const TouchPanel panel = TouchPanel::fromProfile(profile);
    TouchLights lights;
    lights.apply({PortRole::Public, TouchOutput::PadColour{15, {127, 54, 0}}});
    lights.apply({PortRole::Private, TouchOutput::Led{36, 3}});
    // The dimmer level comes last, so the 3 expected below shows that the brighter port counts,
    // not the latest message.
    lights.apply({PortRole::Public, TouchOutput::Led{36, 1}});

    EXPECT_EQ(TouchPanel::colour(lights, panel.pads()[0]), (std::array<int, 3>{127, 54, 0}));
    EXPECT_EQ(TouchPanel::colour(lights, panel.pads()[15]), (std::array<int, 3>{}));
    EXPECT_EQ(TouchPanel::ledLevel(lights, button(panel, "BANK B")), 3);
    EXPECT_EQ(TouchPanel::ledLevel(lights, button(panel, "BANK A")), 0);
    EXPECT_EQ(TouchPanel::ledLevel(lights, button(panel, "SPARE 112")), 0); // has no LED
}

} // namespace
} // namespace ostrel
