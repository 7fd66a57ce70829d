/*
 * Runs JSON snippets through touchProfileFromJSON and compares the profile that results. A missing
 * controls object makes the load fail, whereas a faulty entry is dropped and a faulty optional
 * field falls back to its default. Controls and spares follow different rules for ranges and
 * order, so each has its own test.
 */
#include "config/TouchProfileFile.h"

#include "JSONText.h"

namespace ostrel {
namespace {

using testing::json;

// Serves the texts that are meant to load. MissingControlsFails calls the reader directly because
// it needs the error.
TouchProfile profileFrom(std::string_view text) {
    return testing::loaded(touchProfileFromJSON(json(text)));
}

TEST(TouchProfileFile, ControlsAreCheckedSortedAndDefaulted) {
    // The kind is case-sensitive, an id must be a whole number from 0 to 127, and absent hides a
    // control only when true. Channels count from 1 in the text and are stored from 0, limited to
    // 0..15: 2 becomes 1, 20 becomes 15 and 0 stays 0.
    TouchProfile profile = profileFrom(R"({"controls": {
        "PLAY": {"kind": "note", "id": 10, "channel": 2, "led": 300},
        "B LOW": {"kind": "note", "id": 11, "channel": 0},
        "A HIGH": {"kind": "cc", "id": 12.0, "channel": 20, "port": "private"},
        "PAD 1": {"kind": "pad", "id": 37},
        "CAPS": {"kind": "note", "id": 13, "port": "PRIVATE"},
        "_": {"kind": "note", "id": 14, "channel": "3", "led": 2.5},
        "BAD KIND": {"kind": "Note", "id": 1},
        "NO KIND": {"id": 1},
        "BIG": {"kind": "note", "id": 128},
        "NEG": {"kind": "note", "id": -1},
        "FRACTION": {"kind": "note", "id": 1.5},
        "GONE": {"kind": "note", "id": 1, "absent": true},
        "KEPT": {"kind": "note", "id": 2, "absent": false},
        "NOT AN OBJECT": 5,
        "LOWEST": {"kind": "note", "id": 3, "channel": -9223372036854775808}
    }})");
    // The order is by name, not by position in the text, with "_" after the capitals. LOWEST
    // carries the smallest 64-bit integer as its channel; subtracting 1 before limiting it would
    // overflow, and the result has to be 0. An led has no upper limit here, so 300 is kept, while
    // 2.5 is dropped.
    const std::vector<TouchControl> expected = {
        {"A HIGH", ControlKind::cc, 15, 12, PortRole::Private, std::nullopt},
        {"B LOW", ControlKind::note, 0, 11, PortRole::Public, std::nullopt},
        {"CAPS", ControlKind::note, 0, 13, PortRole::Public, std::nullopt},
        {"KEPT", ControlKind::note, 0, 2, PortRole::Public, std::nullopt},
        {"LOWEST", ControlKind::note, 0, 3, PortRole::Public, std::nullopt},
        {"PAD 1", ControlKind::pad, 0, 37, PortRole::Public, std::nullopt},
        {"PLAY", ControlKind::note, 1, 10, PortRole::Public, 300},
        {"_", ControlKind::note, 0, 14, PortRole::Public, std::nullopt},
    };
    EXPECT_EQ(profile.controls, expected);
}

TEST(TouchProfileFile, Spares) {
    TouchProfile profile = profileFrom(R"({"controls": {}, "spares": [
        40, {"id": 41, "name": "UNDO", "channel": 20, "port": "private", "led": 7}, "x",
        {"id": 128, "channel": -4}, {"name": "no id"}, 2.5, [1],
        {"id": 42, "channel": -9223372036854775808}
    ]})");
    // Spares keep the order of the text and are checked less strictly than controls: id 128 is
    // accepted, and channel 20 is stored as 19 instead of being limited to 15. A bare 40 is short
    // for an object with that id. Items without a usable id are skipped, which leaves four.
    std::vector<SpareButton> expected(4);
    expected[0].id = 40;
    expected[1] = {41, 19, PortRole::Private, 7, "UNDO"};
    expected[2].id = 128;
    expected[3].id = 42;
    EXPECT_EQ(profile.spares, expected);
}

TEST(TouchProfileFile, BankLedPorts) {
    struct Case {
        const char* value;
        std::vector<PortRole> expected;
    };
    // An unknown name is merely left out, so "private" with "nope" keeps Private. An item that is
    // no string discards the list, and a list with nothing usable in it gives Public.
    const Case cases[] = {
        {R"(["private", "public"])", {PortRole::Private, PortRole::Public}},
        {R"(["both"])", {PortRole::Public}},
        {R"([])", {PortRole::Public}},
        {R"(["private", 1])", {PortRole::Public}},
        {R"("private")", {PortRole::Public}},
        {R"(["private", "nope"])", {PortRole::Private}},
    };
    for (const auto& c : cases) {
        std::string text = std::string(R"({"controls": {}, "bankLedPorts": )") + c.value + "}";
        EXPECT_EQ(profileFrom(text).bankLedPorts, c.expected) << c.value;
    }
}

TEST(TouchProfileFile, PadColour) {
    PadColourConfig config = profileFrom(R"({"controls": {}, "padColour": {"enabled": true,
        "product": 300, "indexMap": [15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,1]}})")
                                 .padColour;
    EXPECT_TRUE(config.enabled);
    EXPECT_EQ(config.product, 300);
    // The map need not be a permutation: 1 appears twice and 0 not at all.
    EXPECT_EQ(config.indexMap,
              (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1}));

    // Fifteen items, an index of 16 and a string in the list each void the map. The "yes" is no
    // boolean either, so the whole config equals the default.
    for (const char* bad :
         {R"([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14])", R"([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,16])",
          R"([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,"15"])"}) {
        std::string text =
            std::string(R"({"controls": {}, "padColour": {"enabled": "yes", "indexMap": )") + bad +
            "}}";
        EXPECT_EQ(profileFrom(text).padColour, PadColourConfig{}) << bad;
    }
    EXPECT_EQ(profileFrom(R"({"controls": {}, "padColour": [1]})").padColour, PadColourConfig{});
}

TEST(TouchProfileFile, MissingControlsFails) {
    // An array and a key with a capital C both count as no controls object.
    for (const char* text : {R"({})", R"({"controls": []})", R"({"Controls": {}})"}) {
        auto profile = touchProfileFromJSON(json(text));
        ASSERT_FALSE(profile.has_value()) << text;
        EXPECT_EQ(profile.error().description(), "profile: no \"controls\" object");
    }
    EXPECT_EQ(profileFrom(R"({"controls": {}})"), TouchProfile{});
}

} // namespace
} // namespace ostrel
