/*
 * Checks that the shipped configuration loads cleanly and that its parts agree with one another.
 * The first test inspects the load result itself, while the other two take a ready config and
 * compare names, notes and LED numbers across the touch profile, the mapping and the controls
 * table. Lookups by name go through control(), which returns a pointer into the config under test,
 * so that config has to stay alive and unchanged while the pointer is used.
 */
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ostrel {
namespace {

const TouchControl* control(const TouchProfile& profile, std::string_view name) {
    auto it = std::find_if(profile.controls.begin(), profile.controls.end(),
                           [&](const TouchControl& c) { return c.name == name; });
    // Null means no control has the name. With duplicate names the first in the list wins.
    return it == profile.controls.end() ? nullptr : &*it;
}

TEST(ShippedFiles, LoadWithoutWarnings) {
    auto loaded = testing::loadShippedConfig();
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().description();
    const BridgeConfig& config = loaded->config;
    // Comparing with an empty list, rather than asking for its size, makes a failure print the
    // warnings themselves.
    EXPECT_EQ(config.warnings, std::vector<std::string>{});
    EXPECT_EQ(config.controls.bankLeds.size(), 8u);
    EXPECT_TRUE(config.profile.padColour.enabled);
}

TEST(ShippedFiles, ProfileCoversTheTouch) {
    BridgeConfig config = testing::shippedConfig();
    std::set<int> padNotes;
    for (int n = 1; n <= 16; ++n) {
        const TouchControl* pad = control(config.profile, "PAD " + std::to_string(n));
        ASSERT_NE(pad, nullptr) << n;
        EXPECT_EQ(pad->kind, ControlKind::pad);
        // Channels count from 0 here, so 9 is MIDI channel 10.
        EXPECT_EQ(pad->channel, 9);
        EXPECT_EQ(pad->port, PortRole::Public);
        padNotes.insert(pad->id);
    }
    // A set drops duplicates, so 16 entries prove that no two pads share a note.
    EXPECT_EQ(padNotes.size(), 16u);
    for (int q = 1; q <= 4; ++q) {
        const std::string knob = "Q" + std::to_string(q);
        ASSERT_NE(control(config.profile, knob), nullptr);
        EXPECT_EQ(control(config.profile, knob)->kind, ControlKind::cc);
        ASSERT_NE(control(config.profile, knob + " TOUCH"), nullptr);
        EXPECT_TRUE(config.mapping.knobs.contains(knob));
    }

    // No two note controls (spares included) share a key, so every spare gets its mapping.
    std::set<std::pair<int, int>> noteKeys;
    // Counts every key offered to the set. A repeated key raises this count but not the set's
    // size: three controls with one repeat give 3 against 2.
    std::size_t notes = 0;
    for (const TouchControl& c : config.profile.controls) {
        if (c.kind == ControlKind::note) {
            noteKeys.emplace(c.channel, c.id);
            ++notes;
        }
    }
    for (const SpareButton& spare : config.profile.spares) {
        noteKeys.emplace(spare.channel, spare.id);
        ++notes;
    }
    EXPECT_EQ(noteKeys.size(), notes);
}

TEST(ShippedFiles, MappingNamesTouchControlsAndKeepsPrivateLedsLegal) {
    BridgeConfig config = testing::shippedConfig();
    std::set<std::string> spareNames;
    for (const SpareButton& spare : config.profile.spares) {
        // A spare without a name cannot be mapped by name, so it is left out.
        if (spare.name) {
            spareNames.insert(*spare.name);
        }
    }
    for (const auto& [name, entry] : config.mapping.buttons) {
        EXPECT_TRUE(control(config.profile, name) || spareNames.contains(name)) << name;
    }
    for (const auto& [name, leds] : config.mapping.modeLeds) {
        EXPECT_TRUE(config.mapping.buttons.contains(name)) << name;
    }
    for (const auto& [name, entry] : config.mapping.wheel) {
        ASSERT_NE(control(config.profile, name), nullptr) << name;
    }
    // The Touch's Private port accepts only controllers 0x23..0x26 and 0x5A..0x5D: the bank
    // button LEDs and the Q-Link bank LEDs, which go to every port of bankLedPorts.
    for (const auto& [name, entry] : config.mapping.buttons) {
        if (entry->bridge == "bank" && entry->bank && *entry->bank < 4) {
            // A control without an LED yields -1, which fails the range check below instead of
            // passing unnoticed.
            int led = control(config.profile, name)->led.value_or(-1);
            EXPECT_TRUE(led >= 0x23 && led <= 0x26) << name;
        }
    }
    // Starts at the highest MIDI data value, so an empty LED table leaves 127 and fails the final
    // check.
    int first = 127;
    for (const auto& [name, led] : config.mapping.qlinkBankLeds) {
        first = std::min(first, led);
        EXPECT_TRUE(config.controls.controls.contains(name));
    }
    EXPECT_EQ(first, 0x5A);
}

} // namespace
} // namespace ostrel
