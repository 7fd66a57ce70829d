/*
 * Checks which LED and pad colour messages the core sends to the Touch as emulator state, mappings
 * and button presses change. Emulator values, mode LEDs, bank LEDs, the full level button and the
 * Q-Link bank LEDs all feed one desired level per port and LED id, and only differences from what
 * was last sent go out. Connecting sends the whole desired state, and refreshLights() resends all
 * or part of it. The helpers build the expected lines, while Connected supplies a harness whose
 * first sync is already out of the way, so later takes hold changes only.
 */
#include "CoreHarness.h"

#include "core/PadColour.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// An LED message is three bytes, B0, id and level, prefixed with the port's label: id 2 at level 1
// on Public gives "toTouch Public B0 02 01".
std::string led(PortRole port, int id, int level) {
    return hexString(Bytes{0xB0, std::uint8_t(id), std::uint8_t(level)})
        .insert(0, "toTouch " + std::string(label(port)) + " ");
}
std::string led(int id, int level) {
    return led(PortRole::Public, id, level);
}

// Takes the pad index as the Touch receives it, after any remapping, and colour components already
// clamped to 0 to 127, because nothing is clamped here.
std::string pad(int touchPad, int r, int g, int b) {
    return "toTouch Public " +
           hexString(Bytes{0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, std::uint8_t(touchPad),
                           std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 0xF7});
}

Lines blackPads() {
    Lines lines;
    for (int i = 0; i < 16; ++i) {
        lines.push_back(pad(i, 0, 0, 0));
    }
    return lines;
}

// A harness with lights on and the Touch connected, its first full sync already taken.
struct Connected {
    // The take() drops touchStartup, the full LED sync and the status. A test that needs to see
    // those has to use CoreHarness directly.
    explicit Connected(BridgeConfig config = testConfig()) : h(std::move(config), true) {
        h.run(h.core.touchConnected());
        h.take();
    }
    CoreHarness h;
};

TEST(PadColourSysEx, BuildsTheTwelveByteMessageOrNothing) {
    struct Case {
        const char* name;
        int index;
        std::vector<int> rgb;
        int product;
        // Empty means that no message may be built at all, as opposed to one with clamped values.
        std::optional<std::string> expected;
    };
    PadColourConfig remapped;
    // Pad 3 is sent as index 12, which appears as 0C in the message expected below.
    remapped.indexMap[3] = 12;
    // Components are clamped to 0 to 127, so 255 becomes 7F, 64 stays 40 and -3 becomes 00;
    // product 300 likewise becomes 7F. A bad index or fewer than three components is rejected
    // instead, since there is no sensible nearest value.
    for (const Case& c : {
             Case{"clamped components",
                  0,
                  {255, 64, -3},
                  0x37,
                  "F0 47 7F 37 65 00 04 00 7F 40 00 F7"},
             Case{"black", 5, {0, 0, 0}, 0x37, "F0 47 7F 37 65 00 04 05 00 00 00 F7"},
             Case{"extra components ignored",
                  1,
                  {1, 2, 3, 4},
                  0x37,
                  "F0 47 7F 37 65 00 04 01 01 02 03 F7"},
             Case{"product clamped", 0, {0, 0, 0}, 300, "F0 47 7F 7F 65 00 04 00 00 00 00 F7"},
             Case{"index past the map", 16, {0, 0, 0}, 0x37, std::nullopt},
             Case{"negative index", -1, {0, 0, 0}, 0x37, std::nullopt},
             Case{"two components", 0, {1, 2}, 0x37, std::nullopt},
         }) {
        PadColourConfig config;
        config.product = c.product;
        auto message = padColourSysEx(config, c.index, c.rgb);
        EXPECT_EQ(message ? std::optional(hexString(*message)) : std::nullopt, c.expected)
            << c.name;
    }
    EXPECT_EQ(hexString(*padColourSysEx(remapped, 3, std::vector<int>{1, 1, 1})),
              "F0 47 7F 37 65 00 04 0C 01 01 01 F7");
    // Index 4 is inside the map, but the value it maps to is not a pad, so the mapped result is
    // checked as well as the input.
    remapped.indexMap[4] = 16;
    EXPECT_FALSE(padColourSysEx(remapped, 4, std::vector<int>{1, 1, 1}));
}

TEST(Lights, ConnectSendsEveryDesiredLedInKeyOrderThenEveryPad) {
    BridgeConfig config = testConfig();
    // With two ports configured each bank LED is sent twice, once per port; the other LEDs go to
    // Public only.
    config.profile.bankLedPorts = {PortRole::Public, PortRole::Private};
    config.profile.padColour.enabled = true;
    CoreHarness h(config, true);
    h.run(h.core.start());
    h.take();
    h.run(h.core.touchConnected());
    Lines expected{"touchStartup"};
    // The ids stand in the order in which they are sent. Port ranks before id, so the whole Public
    // group precedes the Private bank LEDs.
    for (int id : {note::play, note::rec, note::stop, note::bankA, note::bankB, note::fullLevel,
                   note::erase, note::bankC}) {
        expected.push_back(led(id, 0));
    }
    for (int id : {note::bankA, note::bankB, note::bankC}) {
        expected.push_back(led(PortRole::Private, id, 0));
    }
    for (const std::string& line : blackPads()) {
        expected.push_back(line);
    }
    expected.push_back("ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=connected");
    EXPECT_EQ(h.take(), expected);
}

TEST(Lights, EmulatorLedValuesBecomeLevelsAndOnlyChangesAreSent) {
    Connected c;
    // The steps share one core and build on each other. 5 is cut to level 2 and repeating it sends
    // nothing; -3 becomes 0, so the final 0 is no change either.
    for (auto [value, expected] : {std::pair{5, Lines{led(note::play, 2)}},
                                   {5, Lines{}},
                                   {1, Lines{led(note::play, 1)}},
                                   {-3, Lines{led(note::play, 0)}},
                                   {0, Lines{}}}) {
        c.h.sample({102, value});
        EXPECT_EQ(c.h.take(), expected) << value;
    }
}

TEST(Lights, ButtonsSharingOneLedShowTheBrighter) {
    BridgeConfig config = testConfig();
    for (TouchControl& control : config.profile.controls) {
        if (control.name == "REC") {
            // PLAY and REC now drive the same LED.
            control.led = note::play;
        }
    }
    Connected c(config);
    c.h.sample({102, 1});
    c.h.sample({103, 2});
    c.h.sample({102, 0});
    c.h.sample({103, 0});
    // The levels in turn are max(1, 0) = 1, max(1, 2) = 2, max(0, 2) = 2 and max(0, 0) = 0. The
    // third step changes nothing, so four events give three messages.
    EXPECT_EQ(c.h.take(), (Lines{led(note::play, 1), led(note::play, 2), led(note::play, 0)}));
}

TEST(Lights, ModeLedCopiesItsLitControlAndIsAtLeastDimWhileTheDimOneIsOn) {
    BridgeConfig config = testConfig();
    config.mapping.modeLeds["STOP"] = ModeLed{.lit = "STOP", .dim = "PLAY"};
    Connected c(config);
    // STOP itself is still 0, but PLAY being on raises STOP's LED to 1.
    c.h.sample({102, 1});
    EXPECT_EQ(c.h.take(), (Lines{led(note::play, 1), led(note::stop, 1)}));
    c.h.sample({104, 2});
    EXPECT_EQ(c.h.take(), Lines{led(note::stop, 2)});
    // STOP is at 2 in its own right, so PLAY going out turns off only PLAY's LED. With PLAY off
    // there is no dim floor left when STOP drops to 0.
    c.h.sample({102, 0});
    c.h.sample({104, 0});
    EXPECT_EQ(c.h.take(), (Lines{led(note::play, 0), led(note::stop, 0)}));
}

TEST(Lights, OnASharedLedTheLaterRuleDecides) {
    BridgeConfig config = testConfig();
    // Full-level buttons come after mode buttons, Q-Link bank LEDs after bank buttons.
    config.mapping.modeLeds["STOP"] = ModeLed{.lit = "STOP", .dim = "PLAY"};
    for (TouchControl& control : config.profile.controls) {
        if (control.name == "FULL LEVEL") {
            control.led = note::stop;
        }
    }
    // The fourth knob starts on VOLUME, so this LED is already at level 2 from the connect sync.
    config.mapping.qlinkBankLeds = {{"VOLUME", note::bankC}};
    Connected c(config);
    c.h.sample({104, 2});              // STOP's mode LED alone would be lit
    c.h.sample({firstBankLed + 2, 1}); // BANK C alone would show litAtoD
    // Neither event shows. The full level rule holds STOP's LED at 0 while the mode is off, and
    // the Q-Link rule holds BANK C's at 2.
    EXPECT_EQ(c.h.take("toTouch"), Lines{});
    c.h.down(note::fullLevel);
    EXPECT_EQ(c.h.take("toTouch"), Lines{led(note::stop, 2)});
}

TEST(Lights, BankButtonShowsItsBankLitAndTheBankFourLaterDim) {
    BridgeConfig config = testConfig();
    config.profile.bankLedPorts = {PortRole::Public, PortRole::Private};
    Connected c(config);
    c.h.sample({firstBankLed + 1, 1}); // B
    // A current bank from A to D shows at level 3 in this configuration, on both ports.
    EXPECT_EQ(c.h.take("toTouch"),
              (Lines{led(note::bankB, 3), led(PortRole::Private, note::bankB, 3)}));
    c.h.sample({firstBankLed + 1, 0});
    // F is index 5, and 5 - 4 = 1 is B's button, now at the dim level 1. The LED passes through 0
    // because the old bank goes off in a separate event before the new one comes on.
    c.h.sample({firstBankLed + 5, 1}); // F
    EXPECT_EQ(c.h.take("toTouch"),
              (Lines{led(note::bankB, 0), led(PortRole::Private, note::bankB, 0),
                     led(note::bankB, 1), led(PortRole::Private, note::bankB, 1)}));
    c.h.sample({firstBankLed + 5, 0});
    c.h.sample({firstBankLed + 6, 1}); // G belongs to BANK C
    EXPECT_EQ(c.h.take("toTouch"),
              (Lines{led(note::bankB, 0), led(PortRole::Private, note::bankB, 0),
                     led(note::bankC, 1), led(PortRole::Private, note::bankC, 1)}));
}

TEST(Lights, FullLevelButtonShowsTheMode) {
    Connected c;
    c.h.down(note::fullLevel);
    c.h.down(note::fullLevel, PortRole::Private); // still held: no second press
    // The button is still held through the Private port, so this is not yet a release. Only the
    // second up ends the press and lets the next down count as a new one.
    c.h.up(note::fullLevel);
    c.h.up(note::fullLevel, PortRole::Private);
    c.h.down(note::fullLevel);
    // Five events give two messages: on at the first press and off at the second full press.
    EXPECT_EQ(c.h.take("toTouch"), (Lines{led(note::fullLevel, 2), led(note::fullLevel, 0)}));
}

TEST(Lights, QlinkBankLedsShowTheFourthKnobsTarget) {
    BridgeConfig config = testConfig();
    config.mapping.qlinkBankLeds = {{"VOLUME", 60}, {"FILTER", 61}, {"TUNE", 62}, {"LEVEL", 63}};
    CoreHarness h(config, true);
    h.run(h.core.touchConnected());
    Lines leds = h.take("toTouch");
    // The Q-Link LEDs have the highest ids here, so they are the last four LED lines of the
    // connect sync.
    EXPECT_EQ(Lines(leds.end() - 4, leds.end()),
              (Lines{led(60, 2), led(61, 0), led(62, 0), led(63, 0)}));
    // Moves the fourth knob from VOLUME to FILTER: the old target's LED goes off and the new one's
    // comes on, sent in id order.
    h.down(note::qlinkBank);
    EXPECT_EQ(h.take("toTouch"), (Lines{led(60, 0), led(61, 2)}));
    h.down(note::shift); // inverts the fourth knob back to VOLUME
    EXPECT_EQ(h.take("toTouch"), (Lines{led(60, 2), led(61, 0)}));
}

TEST(Lights, QlinkBankLedsStayDarkOrUnusedWhenTheyCannotApply) {
    struct Case {
        const char* name;
        std::map<std::string, int, std::less<>> qlinkBankLeds;
        Lines expected; // the LEDs numbered above the buttons' on connect
    };
    // Four LEDs are claimed from the lowest listed number upwards, hence 61 to 64 although only 61
    // and 62 are listed. A run from 125 would end at 128, past the largest data byte, and then
    // none of it is sent.
    for (const Case& c : {
             Case{"target not listed",
                  {{"FILTER", 61}, {"TUNE", 62}},
                  {led(61, 0), led(62, 0), led(63, 0), led(64, 0)}},
             Case{"numbers past 127", {{"VOLUME", 125}}, {}},
             Case{"negative numbers cannot be built", {{"VOLUME", -5}}, {}},
         }) {
        BridgeConfig config = testConfig();
        config.mapping.qlinkBankLeds = c.qlinkBankLeds;
        CoreHarness h(config, true);
        h.run(h.core.touchConnected());
        Lines extra;
        for (const std::string& line : h.take("toTouch")) {
            // Comparing text works because the lines share a prefix and hex digits sort in numeric
            // order, so a greater line means a higher LED id.
            if (line > led(note::bankC, 0)) {
                extra.push_back(line);
            }
        }
        EXPECT_EQ(extra, c.expected) << c.name;
    }
}

TEST(Lights, LedsThatCannotBeBuiltAreSkippedAndTheRestStillFlows) {
    BridgeConfig config = testConfig();
    for (TouchControl& control : config.profile.controls) {
        if (control.name == "PLAY") {
            control.led = 128; // a status byte, not a data byte
        }
    }
    config.mapping.litAtoD = 128;
    CoreHarness h(config, true);
    // Arrives before the Touch is connected; the core remembers the bank and applies it in the
    // connect sync.
    h.sample({firstBankLed, 1}); // bank A: BANK A would show level 128
    h.run(h.core.touchConnected());
    // PLAY and BANK A are missing because id 128 and level 128 do not fit a data byte. The other
    // six LEDs are sent as usual.
    EXPECT_EQ(h.take("toTouch"),
              (Lines{led(note::rec, 0), led(note::stop, 0), led(note::bankB, 0),
                     led(note::fullLevel, 0), led(note::erase, 0), led(note::bankC, 0)}));
    h.sample({103, 2});
    EXPECT_EQ(h.take("toTouch"), Lines{led(note::rec, 2)});
}

TEST(Lights, RefreshResendsLitLedsOnlyOrEverything) {
    BridgeConfig config = testConfig();
    config.profile.padColour.enabled = true;
    Connected c(config);
    c.h.sample({102, 2});
    c.h.run(c.h.core.handle(SampleEvent{SampleEvent::Pad{4, {1, 2, 3}}}));
    c.h.take();

    // With true, only LEDs that are on are resent. The colour of pad 4 is not repeated, even
    // though that pad is lit.
    c.h.run(c.h.core.refreshLights(true));
    EXPECT_EQ(c.h.take(), Lines{led(note::play, 2)});

    c.h.run(c.h.core.refreshLights(false));
    Lines everything = c.h.take();
    // Eight LEDs come first and sixteen pads after them, so pad 4 sits at index 8 + 4. The
    // assertion also guards the indexing below.
    ASSERT_EQ(everything.size(), 8u + 16u);
    EXPECT_EQ(everything[0], led(note::play, 2));
    EXPECT_EQ(everything[8 + 4], pad(4, 1, 2, 3));

    c.h.run(c.h.core.touchDisconnected());
    c.h.take();
    // Without a Touch even a full refresh yields no effects.
    EXPECT_EQ(c.h.core.refreshLights(false), Effects{});
}

TEST(Lights, PadEventsAreClampedAndMalformedOnesIgnored) {
    BridgeConfig config = testConfig();
    config.profile.padColour.enabled = true;
    Connected c(config);
    // Gives 127, 0, 20: the first two components are clamped and the fourth is ignored.
    c.h.run(c.h.core.handle(SampleEvent{SampleEvent::Pad{0, {300, -5, 20, 99}}}));
    c.h.run(c.h.core.handle(SampleEvent{SampleEvent::Pad{1, {10, 20}}}));
    c.h.run(c.h.core.handle(SampleEvent{SampleEvent::Pad{20, {10, 20, 30}}})); // no such pad
    EXPECT_EQ(c.h.take(), Lines{pad(0, 127, 0, 20)});

    // A snapshot replaces every colour: pad 0 goes dark, the two-component pad is dropped.
    c.h.run(c.h.core.handle(SampleEvent{
        SampleEvent::Hello{.leds = {}, .pads = {{2, {1, 2}}, {3, {1, 2, 3}}}, .vm = true}}));
    EXPECT_EQ(c.h.take(), (Lines{pad(0, 0, 0, 0), pad(3, 1, 2, 3)}));
}

TEST(Lights, DisabledLightsNeverReachTheTouch) {
    BridgeConfig config = testConfig();
    config.profile.padColour.enabled = true;
    CoreHarness h(config, false);
    h.run(h.core.touchConnected());
    h.sample({102, 2});
    h.run(h.core.handle(SampleEvent{SampleEvent::Pad{0, {1, 2, 3}}}));
    h.down(note::fullLevel);
    h.run(h.core.refreshLights(false));
    h.run(h.core.stop());
    // Goes through connect, LED, pad, button, refresh and stop output together. touchStartup must
    // be withheld too, since it is also meant for the Touch.
    for (const std::string& line : h.take()) {
        EXPECT_FALSE(line.starts_with("toTouch") || line == "touchStartup") << line;
    }
}

} // namespace
} // namespace ostrel
