// Editing one member in a JSON text: only that member's bytes change, whatever the layout around
// it, and the text stays a document that reads back with the edit.
#include "config/JSONTextEdit.h"
#include "tests/config/JSONText.h"

#include <gtest/gtest.h>

namespace ostrel::testing {
namespace {

// Members stand both on lines of their own and inside one-line objects. The escaped quotes and the
// lone closing brace in the comment would mislead an edit that counted braces without minding
// strings.
const std::string file = R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}},
    "STOP": {"send": "STOP"}
  },
  "spares": {"order": ["STEP SEQ"]}
}
)";

// One edit of the text above: path lists the keys from the root down to the object that holds key.
struct Case {
    const char* what;
    std::vector<std::string> path;
    std::string key;
    // JSON text of the new value; none removes the member.
    std::optional<const char*> value;
    std::string expected;
};

// Each expected text is the whole file, so a stray change anywhere shows. Commas follow the edit:
// adding REC puts one after STOP, removing STOP takes the one after PLAY, and removing PLAY takes
// its own along with its line. The absent knobs is added after spares, on one line, already
// holding Q1.
TEST(JSONTextEdit, ChangesOnlyTheMembersBytes) {
    const std::vector<Case> cases{
        {"a value replaced in place",
         {"buttons"},
         "STOP",
         R"({"macro": ["STOP", "PLAY"]})",
         R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}},
    "STOP": {"macro": ["STOP", "PLAY"]}
  },
  "spares": {"order": ["STEP SEQ"]}
}
)"},
        {"a member added on a line of its own, indented as the last",
         {"buttons"},
         "REC",
         R"({"send": "REC"})",
         R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}},
    "STOP": {"send": "STOP"},
    "REC": {"send": "REC"}
  },
  "spares": {"order": ["STEP SEQ"]}
}
)"},
        {"a member added in a one-line object", {"spares"}, "extra", "1", R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}},
    "STOP": {"send": "STOP"}
  },
  "spares": {"order": ["STEP SEQ"], "extra": 1}
}
)"},
        {"the last member removed with its comma", {"buttons"}, "STOP", std::nullopt, R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}}
  },
  "spares": {"order": ["STEP SEQ"]}
}
)"},
        {"a middle member removed with its line", {"buttons"}, "PLAY", std::nullopt, R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "STOP": {"send": "STOP"}
  },
  "spares": {"order": ["STEP SEQ"]}
}
)"},
        {"a missing object made on the way", {"knobs"}, "Q1", R"({"send": "TUNE"})", R"({
  "buttons": {
    "_comment": "a \"quoted\" note, with a } brace",
    "PLAY": {"send": "PLAY", "shift": {"send": "PLAY START"}},
    "STOP": {"send": "STOP"}
  },
  "spares": {"order": ["STEP SEQ"]},
  "knobs": {"Q1": {"send": "TUNE"}}
}
)"},
        {"removing what is not there changes nothing", {"wheel"}, "DATA WHEEL", std::nullopt, file},
    };
    for (const Case& c : cases) {
        std::optional<JSONValue> value;
        if (c.value) {
            value = json(*c.value);
        }
        // Each case starts from the unchanged file, so the cases do not depend on their order.
        auto edited = withMemberText(file, c.path, c.key, value);
        ASSERT_TRUE(edited.has_value()) << c.what << ": " << edited.error();
        EXPECT_EQ(*edited, c.expected) << c.what;
        EXPECT_TRUE(JSONValue::parse(*edited).has_value()) << c.what;
    }
}

// value_or turns a refused edit into a text that cannot match, so a refusal shows as a mismatch.
TEST(JSONTextEdit, EmptyObjectsAndEscapedKeysAreFound) {
    EXPECT_EQ(withMemberText(R"({"a": {}})", {"a"}, "b", JSONValue(1)).value_or(""),
              R"({"a": {"b": 1}})");
    // A key written with an escape is the same key.
    EXPECT_EQ(withMemberText(R"({"\u0041": 1, "B": 2})", {}, "A", JSONValue("x")).value_or(""),
              R"({"\u0041": "x", "B": 2})");
    // The only member has no neighbour and so no comma to take along; the object itself stays,
    // empty.
    EXPECT_EQ(withMemberText(R"({"only": 1})", {}, "only", std::nullopt).value_or("?"), "{}");
}

// There is no object to edit when the root is an array, when the text breaks off after its first
// key, or when a key on the path holds an array. A missing object is made, as knobs is above, but
// a value of another kind is not replaced by one.
TEST(JSONTextEdit, RefusesWhatIsNoObjectOnThePath) {
    EXPECT_FALSE(withMemberText("[1]", {}, "a", JSONValue(1)).has_value());
    EXPECT_FALSE(withMemberText("{\"a\": ", {}, "a", JSONValue(1)).has_value());
    auto through = withMemberText(R"({"buttons": [1]})", {"buttons"}, "A", JSONValue(1));
    ASSERT_FALSE(through.has_value());
    EXPECT_EQ(through.error(), "\"buttons\" is not an object");
}

} // namespace
} // namespace ostrel::testing
