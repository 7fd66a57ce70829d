/*
 * Checks how the JSON of the controls file becomes a ControlsTable: which entries are kept, what
 * happens to fields of the wrong type and how LED numbers are read from object keys. Unusable
 * entries and fields are left out without an error; only a missing or mistyped "controls" object
 * makes the load fail.
 */
#include "config/ControlsTableFile.h"

#include "JSONText.h"

namespace ostrel {
namespace {

using testing::json;

ControlsTable tableFrom(std::string_view text) {
    return testing::loaded(controlsTableFromJSON(json(text)));
}

TEST(ControlsTableFile, Controls) {
    ControlsTable table = tableFrom(R"({"controls": {
        "PLAY": {"id": 300, "press": "90 {id} {value}", "led": 4, "turn": 5},
        "DATA": {"id": 7, "set": "B0 {id} {value}", "turn": "B1 {id} {value}", "led": "4"},
        "NO ID": {"press": "90 01 7F"},
        "TEXT ID": {"id": "1"},
        "NOT OBJECT": [1]
    }})");
    // The other three entries are dropped: one has no id, one has a text id and one is not an
    // object.
    ASSERT_EQ(table.controls.size(), 2u);
    const SampleControl& play = table.controls.at("PLAY");
    // The numeric "turn" is not a template, so it is left empty while the rest of the entry is
    // kept.
    EXPECT_EQ(play, (SampleControl{"PLAY", 300, "90 {id} {value}", {}, {}, {}, 4}));
    EXPECT_EQ(table.press("PLAY"), (Bytes{0x90, 44, 127})); // 300 & 127
    EXPECT_EQ(table.release("PLAY"), std::nullopt);
    // The text "4" is not converted to a number.
    EXPECT_EQ(table.controls.at("DATA").led, std::nullopt);
    EXPECT_EQ(table.turn("DATA", 0x41), (Bytes{0xB1, 7, 0x41}));
    EXPECT_TRUE(table.bankLeds.empty());
}

TEST(ControlsTableFile, BankLeds) {
    struct Case {
        const char* value;
        std::vector<int> expected;
    };
    // Keys must be whole decimal numbers that fit an int, with an optional sign: "5x", the empty
    // key and 99999999999 are skipped one by one. A label that is not text, as in the third case,
    // empties the whole table instead.
    const Case cases[] = {
        {R"({"57":"A","58":"B","59":"C","60":"D","61":"E","62":"F","63":"G","64":"H"})",
         {57, 58, 59, 60, 61, 62, 63, 64}},
        {R"({"57":"A","A":"B","+58":"C","-3":"D","5x":"E","":"F","99999999999":"G"})",
         {-3, 57, 58}},
        {R"({"57":"A","58":1})", {}},
        {R"(["57"])", {}},
    };
    for (const auto& c : cases) {
        std::string text = std::string(R"({"controls": {}, "bank_leds": )") + c.value + "}";
        std::vector<int> keys;
        for (const auto& [led, label] : tableFrom(text).bankLeds) {
            keys.push_back(led);
        }
        EXPECT_EQ(keys, c.expected) << c.value;
    }
}

TEST(ControlsTableFile, MissingControlsFails) {
    for (const char* text : {R"({})", R"({"controls": "x"})"}) {
        auto table = controlsTableFromJSON(json(text));
        ASSERT_FALSE(table.has_value()) << text;
        EXPECT_EQ(table.error().description(), "controls.json: no \"controls\"");
    }
}

} // namespace
} // namespace ostrel
