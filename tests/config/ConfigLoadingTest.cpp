/*
 * Checks how a profile, a mapping and a controls list become one bridge configuration or one
 * error. Two tests pass parsed JSON straight to bridgeConfigFromJSON, which shows what only gives
 * a warning and what stops the load. The others write the three texts into a temporary folder and
 * go through loadBridgeConfig, where reading and parsing can fail as well.
 */
#include "config/ConfigLoading.h"

#include "JSONText.h"
#include "tests/support/TempDirectory.h"

namespace ostrel {
namespace {

using testing::json;
using testing::TempDirectory;

// NOPE is listed twice because MACRO names it in its macro and again in its shift layer: equal
// warnings are not merged. Capitals sort before small letters, so Q1 comes before spares.order.
// PLAY, DATA and UNDO are in the controls list and give no warning.
TEST(BridgeConfigFromJSON, WarningsNameUnknownControlsSorted) {
    auto config = bridgeConfigFromJSON(
        json(R"({"controls": {}})"), json(R"({
        "buttons": {"PLAY": {"send": "PLAY"}, "MACRO": {"send": "GHOST", "macro": ["PLAY", "NOPE"],
                    "shift": {"send": "NOPE"}}},
        "knobs": {"Q1": {"send": "VOLUME"}},
        "wheel": {"DATA WHEEL": {"send": "DATA"}},
        "spares": {"order": ["UNDO", "PLAY", "ZAP"]}
    })"),
        json(R"({"controls": {"PLAY": {"id": 1}, "DATA": {"id": 2}, "UNDO": {"id": 3}}})"));
    ASSERT_TRUE(config.has_value());
    const std::vector<std::string> expected = {
        "mapping MACRO: Sample control \"GHOST\" is not in controls.json (entry ignored)",
        "mapping MACRO: Sample control \"NOPE\" is not in controls.json (entry ignored)",
        "mapping MACRO: Sample control \"NOPE\" is not in controls.json (entry ignored)",
        "mapping Q1: Sample control \"VOLUME\" is not in controls.json (entry ignored)",
        "mapping spares.order: Sample control \"ZAP\" is not in controls.json",
    };
    EXPECT_EQ(config->warnings, expected);
    EXPECT_EQ(config->mapping.buttons.size(), 2u); // entries named in warnings are kept
}

TEST(BridgeConfigFromJSON, ProfileAndControlsErrorsComeThrough) {
    auto noProfile = bridgeConfigFromJSON(json("{}"), json("{}"), json(R"({"controls": {}})"));
    EXPECT_EQ(noProfile.error().description(), "profile: no \"controls\" object");
    auto noControls = bridgeConfigFromJSON(json(R"({"controls": {}})"), json("{}"), json("{}"));
    EXPECT_EQ(noControls.error().description(), "controls.json: no \"controls\"");
}

class LoadBridgeConfig : public ::testing::Test {
protected:
    // The defaults are the least that loads, so a test spells out only the text it is about. Each
    // call writes the same three names, so paths from an earlier call then lead to the newer
    // texts: load before calling again.
    RepoPaths paths(const std::string& profile = R"({"controls": {}})",
                    const std::string& mapping = "{}",
                    const std::string& controls = R"({"controls": {}})") {
        return RepoPaths{dir.path(), dir.write("p.json", profile), dir.write("m.json", mapping),
                         dir.write("c.json", controls)};
    }
    TempDirectory dir;
};

TEST_F(LoadBridgeConfig, LoadsTheThreeFiles) {
    auto config = loadBridgeConfig(paths(R"({"controls": {"PLAY": {"kind": "note", "id": 1}}})",
                                         R"({"buttons": {"PLAY": {"send": "PLAY"}}})",
                                         R"({"controls": {"PLAY": {"id": 5}}})"));
    ASSERT_TRUE(config.has_value()) << config.error().description();
    EXPECT_EQ(config->profile.controls.size(), 1u);
    EXPECT_EQ(config->mapping.buttons.at("PLAY")->send, "PLAY");
    // The profile gives PLAY the id 1 and controls.json gives it 5, so mixing up the two lists
    // would show here.
    EXPECT_EQ(config->controls.controls.at("PLAY").id, 5);
    EXPECT_TRUE(config->warnings.empty());
}

TEST_F(LoadBridgeConfig, Failures) {
    RepoPaths missing = paths();
    missing.mapping = dir.path() + "/nowhere.json";
    EXPECT_EQ(loadBridgeConfig(missing).error().description(), "cannot read " + missing.mapping);

    RepoPaths directory = paths();
    directory.controls = dir.path();
    EXPECT_EQ(loadBridgeConfig(directory).error().description(),
              dir.path() + " is not a regular file");

    RepoPaths array = paths(R"({"controls": {}})", "[1, 2]");
    EXPECT_EQ(loadBridgeConfig(array).error().description(), array.mapping + ": not a JSON object");

    auto syntax = loadBridgeConfig(paths(R"({"controls": {}})", "{}", R"({"controls": )"));
    ASSERT_FALSE(syntax.has_value());
    // The text is 13 bytes long and breaks off where a value should begin, so the offset is one
    // past its last byte. The cause holds the parser's own error, not a ConfigError.
    EXPECT_EQ(syntax.error().cause, (std::variant<ConfigError, JSONValue::ParseError>{
                                        JSONValue::ParseError{"unexpected end", 13}}));
    EXPECT_EQ(syntax.error().description(), "JSON syntax error at byte 13: unexpected end");

    // The profile is read first: its failure wins over the others'.
    RepoPaths both = paths("[]", "[]");
    EXPECT_EQ(loadBridgeConfig(both).error().description(), both.profile + ": not a JSON object");
}

} // namespace
} // namespace ostrel
