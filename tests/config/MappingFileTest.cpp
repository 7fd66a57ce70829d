/*
 * Feeds short JSON texts to mappingFromJSON and mappingEntryFromJSON and compares the structures
 * that come back. Values of the wrong type do not fail the load; they are dropped or replaced by a
 * default. What is lost along with a bad value differs from field to field, from one row to a
 * whole table, and the cases pin that down.
 */
#include "config/MappingFile.h"

#include "JSONText.h"

namespace ostrel {
namespace {

using testing::json;

TEST(MappingFile, EmptyObjectGivesDefaults) {
    Mapping mapping = mappingFromJSON(json("{}"));
    EXPECT_TRUE(mapping.padsPassThrough);
    EXPECT_TRUE(mapping.knobs.empty() && mapping.wheel.empty() && mapping.buttons.empty());
    EXPECT_TRUE(mapping.spareOrder.empty());
    EXPECT_TRUE(mapping.modeLeds.empty() && mapping.qlinkBankLeds.empty());
    EXPECT_EQ(mapping.litAtoD, 3);
    EXPECT_EQ(mapping.dimEtoH, 1);
}

TEST(MappingFile, PadsPassThrough) {
    EXPECT_FALSE(mappingFromJSON(json(R"({"pads": {"passThrough": false}})")).padsPassThrough);
    // The string "false" is not a boolean, so the default of true stays in force.
    EXPECT_TRUE(mappingFromJSON(json(R"({"pads": {"passThrough": "false"}})")).padsPassThrough);
    EXPECT_TRUE(mappingFromJSON(json(R"({"pads": false})")).padsPassThrough);
}

TEST(MappingFile, EntryTablesSkipCommentsAndNonObjects) {
    Mapping mapping = mappingFromJSON(json(R"({
        "buttons": {"_comment": {"send": "X"}, "PLAY": {"send": "PLAY"}, "STOP": "STOP",
                    "EMPTY": {}},
        "knobs": {"Q1": {"send": "VOLUME", "shift": {"send": "PAN"}}},
        "wheel": {"DATA WHEEL": {"send": "DATA"}}
    })"));
    std::vector<std::string> buttons;
    for (const auto& [name, entry] : mapping.buttons) {
        buttons.push_back(name);
    }
    // An empty object still makes an entry, while the _comment key and the plain string make none.
    // EMPTY comes before PLAY although the text has them the other way round.
    EXPECT_EQ(buttons, (std::vector<std::string>{"EMPTY", "PLAY"}));
    EXPECT_EQ(mapping.knobs.at("Q1")->shift->send, "PAN");
    EXPECT_EQ(mapping.wheel.at("DATA WHEEL")->send, "DATA");
}

TEST(MappingFile, ActionObjectFields) {
    MappingEntryRef entry = mappingEntryFromJSON(json(R"({"send": 5, "macro": ["A", 1],
        "bridge": "bank", "bank": 2.5, "shift": []})"));
    EXPECT_EQ(entry->send, std::nullopt);
    // One item that is no string voids the whole macro; "A" is not kept on its own.
    EXPECT_EQ(entry->macro, std::nullopt);
    EXPECT_EQ(entry->bridge, "bank");
    // 2.5 is no whole number and leaves bank unset, whereas the 3.0 further down is accepted as 3.
    EXPECT_EQ(entry->bank, std::nullopt);
    EXPECT_EQ(entry->shift, nullptr);

    entry = mappingEntryFromJSON(json(R"({"macro": ["A", "B"], "bank": 3.0,
        "shift": {"send": "C", "shift": {"bridge": "fullLevel"}}})"));
    EXPECT_EQ(entry->macro, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(entry->bank, 3);
    ASSERT_NE(entry->shift, nullptr);
    EXPECT_EQ(entry->shift->send, "C");
    ASSERT_NE(entry->shift->shift, nullptr);
    EXPECT_EQ(entry->shift->shift->bridge, "fullLevel");
    EXPECT_EQ(entry->shift->shift->shift, nullptr);
}

TEST(MappingFile, DeepShiftChainIsReadWithoutRecursion) {
    JSONValue object = JSONValue::Object{{"send", "LAST"}};
    const int depth = 100'000;
    for (int i = 0; i < depth; ++i) {
        JSONValue::Object outer;
        // Wraps the object from the inside out and moves it each time, so no level is ever copied
        // on the way to 100,000 nested shifts.
        outer.emplace_back("shift", std::move(object));
        object = JSONValue(std::move(outer));
    }
    MappingEntryRef entry = mappingEntryFromJSON(object);
    EXPECT_EQ(entry->referencedControls(), std::vector<std::string>{"LAST"});
}

TEST(MappingFile, SparesOrder) {
    EXPECT_EQ(mappingFromJSON(json(R"({"spares": {"order": ["UNDO", "REDO"]}})")).spareOrder,
              (std::vector<std::string>{"UNDO", "REDO"}));
    // A single number in the list empties the order, including the valid UNDO before it.
    EXPECT_TRUE(mappingFromJSON(json(R"({"spares": {"order": ["UNDO", 1]}})")).spareOrder.empty());
    EXPECT_TRUE(mappingFromJSON(json(R"({"spares": ["UNDO"]})")).spareOrder.empty());
}

TEST(MappingFile, Lights) {
    Mapping mapping = mappingFromJSON(json(R"({"lights": {
        "modeLeds": {"MAIN": {"lit": "MAIN", "dim": "BROWSE"}, "HALF": {"lit": "X"}, "BAD": 1},
        "qlinkBankLeds": {"FADER": 70, "TUNE": 72.0},
        "bankLeds": {"litAtoD": 2, "dimEtoH": "1"}
    }})"));
    // HALF has no dim and BAD is no object, so each loses its own row and MAIN remains.
    EXPECT_EQ(mapping.modeLeds.size(), 1u);
    EXPECT_EQ(mapping.modeLeds.at("MAIN"), (ModeLed{"MAIN", "BROWSE"}));
    EXPECT_EQ(mapping.qlinkBankLeds,
              (std::map<std::string, int, std::less<>>{{"FADER", 70}, {"TUNE", 72}}));
    EXPECT_EQ(mapping.litAtoD, 2);
    EXPECT_EQ(mapping.dimEtoH, 1);

    Mapping voided = mappingFromJSON(json(R"({"lights": {
        "qlinkBankLeds": {"FADER": 70, "TUNE": "72"}, "bankLeds": [] }})"));
    // Unlike modeLeds, this table is all or nothing: the string "72" for TUNE discards the valid
    // FADER as well.
    EXPECT_TRUE(voided.qlinkBankLeds.empty());
    EXPECT_EQ(voided.litAtoD, 3);
}

} // namespace
} // namespace ostrel
