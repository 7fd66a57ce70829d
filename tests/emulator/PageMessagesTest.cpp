/*
 * Checks the JSON text exchanged between the emulator and its page in both directions: the
 * snapshot of a whole panel, the frames for single panel events, the wrapping of ui objects, and
 * the decoding of presses and releases. The snapshot and event tests build a Panel from the
 * shipped controls table. Frames are compared as exact text, so the expected strings have their
 * keys in alphabetical order.
 */
#include "sim/emulator/PageMessages.h"
#include "config/JSONFields.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

// Text that does not parse fails the test but still yields a default JSONValue, so the caller
// carries on.
JSONValue parsed(const std::string& text) {
    auto json = JSONValue::parse(text);
    EXPECT_TRUE(json.has_value()) << text;
    return json.value_or(JSONValue());
}

// Takes arrays of objects with a "name" as well as arrays of plain strings. An item without a
// string name becomes "?", which keeps its place so that sizes and positions still compare; a null
// pointer or a non-array gives an empty list.
std::vector<std::string> names(const JSONValue* array) {
    std::vector<std::string> out;
    if (array != nullptr && array->arrayValue() != nullptr) {
        for (const JSONValue& item : *array->arrayValue()) {
            const JSONValue* name = item.objectPairs() ? item.get("name") : &item;
            out.push_back(name && name->stringValue() ? *name->stringValue() : "?");
        }
    }
    return out;
}

TEST(PageMessages, SnapshotListsTheControlsToDrawInPanelOrder) {
    const ControlsTable table = testing::shippedControls();
    Panel panel{table};
    const JSONValue snapshot = parsed(pageSnapshot(table, panel));
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(snapshot.get("controls"), nullptr);
    const JSONValue& controls = *snapshot.get("controls");

    const std::vector<std::string> buttons = names(controls.get("buttons"));
    ASSERT_EQ(buttons.size(), 25u);
    EXPECT_EQ(buttons.front(), "SHIFT");
    EXPECT_EQ(buttons[1], "PAD BANK");
    EXPECT_EQ(buttons.back(), "TIMING CORRECT");
    // Every button names its LED, the one the led frames use.
    for (const JSONValue& button : *controls.get("buttons")->arrayValue()) {
        const std::string& name = *button.get("name")->stringValue();
        // The expected LED comes from the table the snapshot was built from, so this checks the
        // link between the two and not fixed numbers.
        EXPECT_EQ(jsonfields::intMember(button, "led"), table.controls.at(name).led) << name;
    }
    std::vector<std::string> pads;
    for (int n = 1; n <= 16; ++n) {
        pads.push_back("PAD " + std::to_string(n));
    }
    EXPECT_EQ(names(controls.get("pads")), pads);
    EXPECT_EQ(names(controls.get("knobs")),
              (std::vector<std::string>{"TUNE", "FINE TUNE", "FILTER", "RESONANCE", "ATTACK",
                                        "DECAY", "VOLUME", "PAN"}));
    EXPECT_EQ(names(controls.get("wheels")), std::vector<std::string>{"DATA"});

    EXPECT_EQ(jsonfields::stringMember(snapshot, "t"), "panel");
    // In panel order of the banks: 59, the third, goes with C and 64, the eighth, with H in the
    // frame test below.
    EXPECT_EQ(snapshot.get("bankLeds")->compactSorted(), "[57,58,59,60,61,62,63,64]");
    // Nothing has been passed to keepUi yet, and the member is then present as null, not left out.
    EXPECT_TRUE(snapshot.get("ui")->isNull());
}

TEST(PageMessages, SnapshotCarriesTheWholePanelStateAndTheLastUi) {
    const ControlsTable table = testing::shippedControls();
    Panel panel{table};
    // PAD 4 held, REC latched, PAD BANK pressed twice (bank C), TUNE set, DATA turned.
    panel.receive(Bytes{0x99, 40,   100, 0x90, 11,   0x7F, 0x90, 2,    0x7F, 0x80, 2,
                        0,    0x90, 2,   0x7F, 0xB0, 70,   64,   0xB0, 100,  5});
    panel.keepUi(parsed(R"({"t":"ui","kind":"knob","q":"Q1","name":"TUNE","value":64})"));

    const JSONValue snapshot = parsed(pageSnapshot(table, panel));
    // Reading the snapshot back and comparing it with the live state covers the held pad and
    // latched button, which are not checked by name below.
    EXPECT_EQ(PanelState::fromJSON(snapshot), panel.state());
    EXPECT_EQ(jsonfields::stringMember(snapshot, "bank"), "C");
    // The last message, controller 100 with value 5, moves DATA from its start to 5.
    EXPECT_EQ(jsonfields::intMember(*snapshot.get("values"), "DATA"), 5);
    EXPECT_EQ(snapshot.get("ui")->compactSorted(),
              R"({"kind":"knob","name":"TUNE","q":"Q1","t":"ui","value":64})");
}

TEST(PageMessages, OneFramePerChangeAndTheBankAfterItsLed) {
    const ControlsTable table = testing::shippedControls();
    Panel panel{table};
    struct Case {
        PanelEvent event;
        std::vector<std::string> frames;
    };
    // The panel is never fed these events, yet LED 59 must announce C, so the bank letter has to
    // follow from the event. A bank LED going dark (57 to 0) announces no bank, and a PadHit
    // produces no frame at all.
    for (const Case& c : {
             Case{{PanelEvent::Led{11, 2}}, {R"({"id":11,"t":"led","v":2})"}},
             Case{{PanelEvent::Led{59, 2}},
                  {R"({"id":59,"t":"led","v":2})", R"({"bank":"C","t":"bank"})"}},
             Case{{PanelEvent::Led{64, 1}},
                  {R"({"id":64,"t":"led","v":1})", R"({"bank":"H","t":"bank"})"}},
             Case{{PanelEvent::Led{57, 0}}, {R"({"id":57,"t":"led","v":0})"}},
             Case{{PanelEvent::Pad{15, {127, 0, 3}}}, {R"({"i":15,"rgb":[127,0,3],"t":"pad"})"}},
             Case{{PanelEvent::Value{"FINE TUNE", 64}},
                  {R"({"control":"FINE TUNE","t":"value","v":64})"}},
             Case{{PanelEvent::PadHit{2, 100}}, {}},
         }) {
        EXPECT_EQ(pageMessages(c.event, panel), c.frames);
    }

    // A PAD BANK press from the page, passed on event by event, ends on the new bank.
    std::vector<std::string> frames;
    // press changes the panel and returns the resulting events. They are turned into frames in
    // that order, as a page would receive them.
    for (const PanelEvent& event : panel.press("PAD BANK")) {
        for (std::string& frame : pageMessages(event, panel)) {
            frames.push_back(std::move(frame));
        }
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(std::ranges::count(frames, std::string(R"({"bank":"B","t":"bank"})")), 1);
    // Counts every frame that mentions a bank, whatever its letter. Together with the count above,
    // this shows that B is announced once and no other bank is announced on the way.
    EXPECT_EQ(std::ranges::count_if(
                  frames, [](const std::string& f) { return f.find("bank\"") != f.npos; }),
              1);
}

TEST(PageMessages, UiObjectsPassWhole) {
    const JSONValue status =
        parsed(R"({"t":"ui","kind":"bridge","touch":"connected","fullLevel":false,"q4":"FADER"})");
    // The object is nested under "ui" with its own "t" intact, so "t":"ui" appears at both levels.
    EXPECT_EQ(
        pageUiMessage(status),
        R"({"t":"ui","ui":{"fullLevel":false,"kind":"bridge","q4":"FADER","t":"ui","touch":"connected"}})");
}

TEST(PageMessages, DecodesPressesAndReleasesAndNothingElse) {
    using Press = PageFrame::Press;
    using Release = PageFrame::Release;
    const PageFrame malformed{PageFrame::Malformed{}};
    struct Case {
        const char* text;
        PageFrame frame;
    };
    // Key order and extra members do not matter, but "t" must be press or release and "control"
    // must be a string. Empty or truncated text, an array, a bare string and an unknown "t" such
    // as "tap" all decode to the same Malformed value.
    for (const Case& c : {
             Case{R"({"t":"press","control":"PLAY"})", {Press{"PLAY"}}},
             Case{R"({"control":"PAD 16","t":"release","extra":1})", {Release{"PAD 16"}}},
             // Unknown names are the panel's to ignore, not malformed.
             Case{R"({"t":"press","control":"NO SUCH"})", {Press{"NO SUCH"}}},
             Case{"", malformed},
             Case{R"({"t":"press")", malformed},
             Case{R"(["press","PLAY"])", malformed},
             Case{R"("press")", malformed},
             Case{R"({"t":"press"})", malformed},
             Case{R"({"t":"press","control":14})", malformed},
             Case{R"({"t":"tap","control":"PLAY"})", malformed},
             Case{R"({"t":1,"control":"PLAY"})", malformed},
             Case{R"({"control":"PLAY"})", malformed},
         }) {
        EXPECT_EQ(decodePageFrame(c.text), c.frame) << c.text;
    }
}

} // namespace
} // namespace ostrel
