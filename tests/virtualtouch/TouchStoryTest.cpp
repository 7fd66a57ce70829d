// The virtual Touch's story on the shipped profile: controls by their names, numbers only where
// the profile names nothing.
#include "virtualtouch/TouchStory.h"

#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const TouchStory& story() {
    static const TouchStory shipped(TouchPanel::fromProfile(testing::shippedTouchProfile()));
    return shipped;
}

TEST(TouchStory, WhatThePlayerDoesByTheControlsNames) {
    const struct {
        Bytes bytes;
        PortRole role;
        std::string told;
    } cases[] = {
        {{0x99, 0x25, 0x64}, PortRole::Public, "PAD 1 pressed, velocity 100"},
        {{0x89, 0x25, 0x00}, PortRole::Public, "PAD 1 released"},
        {{0x99, 0x34, 0x00}, PortRole::Public, "PAD 16 released"},
        {{0xA9, 0x26, 0x30}, PortRole::Public, "PAD 2 pressure 48"},
        {{0x90, 0x31, 0x7F}, PortRole::Public, "SHIFT pressed"},
        {{0x80, 0x52, 0x00}, PortRole::Public, "PLAY released"},
        {{0x90, 0x74, 0x7F}, PortRole::Public, "TC pressed"},
        {{0xB0, 0x13, 0x40}, PortRole::Public, "Q4 turned to 64"},
        {{0x90, 0x57, 0x7F}, PortRole::Public, "Q4 touched"},
        {{0x80, 0x57, 0x00}, PortRole::Public, "Q4 let go"},
        {{0xB0, 0x64, 0x03}, PortRole::Public, "DATA WHEEL turned 3 on"},
        {{0xB0, 0x64, 0x7E}, PortRole::Public, "DATA WHEEL turned 2 back"},
        // Nothing of the profile: a note no control has, a control on the other port, SysEx.
        {{0x90, 0x7F, 0x7F}, PortRole::Public, "Public 90 7F 7F"},
        {{0x90, 0x31, 0x7F}, PortRole::Private, "Private 90 31 7F"},
        {{0xF0, 0x47, 0xF7}, PortRole::Public, "Public F0 47 F7"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(story().played({each.role, each.bytes}), each.told) << hexString(each.bytes);
    }
    EXPECT_EQ(TouchStory().played({PortRole::Public, {0x90, 0x31, 0x7F}}), "Public 90 31 7F");
}

TEST(TouchStory, WhatTheTouchShowsOnceForEachChange) {
    TouchLights lights;
    // What each message sent in turn changes, as a person sees it.
    const auto show = [&lights](PortRole role, Bytes bytes) {
        const TouchOutput output = TouchOutput::decode(role, bytes);
        const TouchLights before = lights;
        lights.apply(output);
        return story().shown(output, before, lights);
    };
    using Told = std::optional<std::string>;
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x52, 0x02}), Told("PLAY lit"));
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x52, 0x02}), std::nullopt) << "a refresh";
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x52, 0x01}), Told("PLAY dim"));
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x52, 0x00}), Told("PLAY off"));
    // A bank button is lit on both ports: one light to a person.
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x23, 0x03}), Told("BANK A lit bright"));
    EXPECT_EQ(show(PortRole::Private, {0xB0, 0x23, 0x03}), std::nullopt);
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x23, 0x00}), std::nullopt) << "lit on Private still";
    EXPECT_EQ(show(PortRole::Private, {0xB0, 0x23, 0x00}), Told("BANK A off"));
    // An LED no control has keeps its number.
    EXPECT_EQ(show(PortRole::Private, {0xB0, 0x5A, 0x01}), Told("LED 90 dim"));
    EXPECT_EQ(show(PortRole::Public, {0xB0, 0x5A, 0x01}), std::nullopt);
    EXPECT_EQ(show(PortRole::Public,
                   {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x00, 0x7F, 0x36, 0x00, 0xF7}),
              Told("PAD 1 lit 127/54/0"));
    EXPECT_EQ(show(PortRole::Public,
                   {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7}),
              Told("PAD 1 off"));
    EXPECT_EQ(show(PortRole::Public, {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7}),
              Told("start-up F0 47 7F 37 62 00 01 65 F7"));
}

} // namespace
} // namespace ostrel
