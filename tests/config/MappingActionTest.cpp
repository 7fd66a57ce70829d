// A layer of a mapping entry as one choice: read as the core reads it, described in the mapping's
// terms, and written back with the entry's other members kept in their places.
#include "config/MappingAction.h"
#include "config/MappingFile.h"
#include "tests/config/JSONText.h"

#include <gtest/gtest.h>

namespace ostrel::testing {
namespace {

// Banks count from 0, so 5 is described as F. A bridge action without a wording of its own is
// shown by its name as written. An entry with only a shift layer gives an empty text: what shift
// sends is not taken for the entry's own action.
TEST(MappingAction, ReadAndDescribedAsTheCoreTakesThem) {
    struct Case {
        const char* entry;
        std::string description;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"send": "PLAY"})", "PLAY"},
             // send wins over the others, as in the core
             {R"({"macro": ["A"], "send": "B"})", "B"},
             {R"({"macro": ["STOP", "PLAY START"]})", "macro: STOP, PLAY START"},
             {R"({"bridge": "bank", "bank": 5})", "bridge: pad bank F"},
             {R"({"bridge": "fullLevel"})", "bridge: full level"},
             {R"({"bridge": "somethingElse"})", "bridge: somethingElse"},
             {R"({"shift": {"send": "X"}})", ""},
         }) {
        EXPECT_EQ(MappingAction::of(*mappingEntryFromJSON(json(c.entry))).description(),
                  c.description)
            << c.entry;
    }
}

// The new action goes where the old one stood, and all the old one's members leave: bridge and
// bank make way for a single send between _comment and shift. Where there was no action, as in the
// entry with only shift, the new members come first.
TEST(MappingAction, ReplacingKeepsTheOtherMembersInOrder) {
    const JSONValue entry =
        json(R"({"_comment": "x", "bridge": "bank", "bank": 1, "shift": {"send": "S"}})");
    EXPECT_EQ(withAction(entry, MappingAction::send("PLAY")).oneLine(),
              R"({"_comment": "x", "send": "PLAY", "shift": {"send": "S"}})");
    EXPECT_EQ(withAction(entry, MappingAction::macro({"A", "B"})).oneLine(),
              R"({"_comment": "x", "macro": ["A", "B"], "shift": {"send": "S"}})");
    EXPECT_EQ(
        withAction(json(R"({"shift": {"send": "S"}})"), MappingAction::bridgeAction("bank", 6))
            .oneLine(),
        R"({"bridge": "bank", "bank": 6, "shift": {"send": "S"}})");
    EXPECT_EQ(withAction(entry, MappingAction::none()).oneLine(),
              R"({"_comment": "x", "shift": {"send": "S"}})");
    // A default JSONValue serves as an entry with nothing in it yet.
    EXPECT_EQ(withAction(JSONValue(), MappingAction::send("A")).oneLine(), R"({"send": "A"})");
}

// Section, name and flag decide together: SHIFT can send with false and do nothing with true,
// while REC has all three kinds with true.
TEST(MappingAction, WhatEachEntryCanCarryOut) {
    using Kind = MappingAction::Kind;
    EXPECT_EQ(usableKinds(MappingSection::buttons, "SHIFT", false), std::vector{Kind::send});
    EXPECT_TRUE(usableKinds(MappingSection::buttons, "SHIFT", true).empty());
    // The kinds are compared in order. The extra parentheses keep the preprocessor from splitting
    // the list at its commas.
    EXPECT_EQ(usableKinds(MappingSection::buttons, "REC", true),
              (std::vector{Kind::send, Kind::macro, Kind::bridge}));
    EXPECT_EQ(usableKinds(MappingSection::knobs, "Q1", true), std::vector{Kind::send});
    EXPECT_TRUE(usableKinds(MappingSection::wheel, "DATA WHEEL", true).empty());
}

} // namespace
} // namespace ostrel::testing
