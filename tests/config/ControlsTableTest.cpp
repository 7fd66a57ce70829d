/*
 * Checks how control messages are built from text templates, and the default pad colour settings.
 * A template is a row of pieces separated by spaces, each a hex byte or one of the placeholders
 * {id} and {value}. ControlsTable::frame fills in a template directly, while press, release, set
 * and turn first look up a control by name and use its own template and id. All of them give
 * nullopt when there is no message to send.
 */
#include "config/ControlsTable.h"
#include "config/TouchProfile.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(FrameEncoding, TemplatesAndFailures) {
    struct Case {
        const char* templ;
        std::optional<Bytes> expected;
    };
    // Each template is filled with id 16 and value 200. Only filled-in numbers are cut to seven
    // bits, so a literal ff stays 0xFF. One bad piece spoils the whole frame; no partial one is
    // returned.
    const Case cases[] = {
        {"B0 {id} {value}", Bytes{0xB0, 0x10, 0x48}}, // 200 & 127 = 0x48
        {"  b0   {id}  ff ", Bytes{0xB0, 0x10, 0xFF}},
        {"0F {value} 0", Bytes{0x0F, 0x48, 0x00}},
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"B0 {ID} 00", std::nullopt},
        {"B0 { id} 00", std::nullopt},
        {"B0 100", std::nullopt},
        {"B0 0x10", std::nullopt},
        {"B0 -1", std::nullopt},
        {"B0\t10", std::nullopt}, // only the space character separates pieces
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlsTable::frame(c.templ, 16, 200), c.expected) << "template: " << c.templ;
    }
    EXPECT_EQ(ControlsTable::frame("{id}", 200, 0), Bytes{200 & 0x7F});
}

TEST(ControlsTable, NamedTemplatesUseTheControlsIdAndFixedValues) {
    ControlsTable table;
    table.controls["PLAY"] = {.name = "PLAY",
                              .id = 5,
                              .press = "90 {id} {value}",
                              .release = "80 {id} {value}",
                              .set = {},
                              .turn = {},
                              .led = 3};
    table.controls["STOP"] = {.name = "STOP",
                              .id = 6,
                              .press = {},
                              .release = "80 {id} 00",
                              .set = {},
                              .turn = {},
                              .led = {}};
    table.controls["DATA"] = {.name = "DATA",
                              .id = 7,
                              .press = {},
                              .release = {},
                              .set = "B0 {id} {value}",
                              .turn = "B1 {id} {value}",
                              .led = {}};

    // The caller passes no value for these two: a press fills in 127 and a release 0.
    EXPECT_EQ(table.press("PLAY"), (Bytes{0x90, 5, 127}));
    EXPECT_EQ(table.release("PLAY"), (Bytes{0x80, 5, 0}));
    EXPECT_EQ(table.press("STOP"), std::nullopt); // has release only
    EXPECT_EQ(table.press("MISSING"), std::nullopt);
    EXPECT_EQ(table.set("DATA", 64), (Bytes{0xB0, 7, 64}));
    EXPECT_EQ(table.turn("DATA", 0x41), (Bytes{0xB1, 7, 0x41}));
    EXPECT_EQ(table.turn("PLAY", 1), std::nullopt);
}

TEST(PadColourConfig, Defaults) {
    PadColourConfig config;
    EXPECT_FALSE(config.enabled);
    EXPECT_EQ(config.product, 55);
    // Must stop the test on failure, since the loop below indexes 16 entries.
    ASSERT_EQ(config.indexMap.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(config.indexMap[i], i);
    }
}

} // namespace
} // namespace ostrel
