/*
 * Checks the text frames between the panel and the bridge in both directions. Frames written from
 * the panel's state and events go through the bridge's own decoder, and frames written by the
 * bridge's sendFrame and uiFrame go through decodeBridgeFrame, so each end is tested against the
 * other. A few literal strings pin the exact spelling, and a table of broken frames pins the
 * Malformed kind each one gets.
 */
#include "sim/emulator/PanelMessages.h"
#include "runtime/WireProtocol.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel {
namespace {

using Malformed = BridgeFrame::Malformed;

// What the bridge makes of a frame the emulator writes; absent when it drops the frame.
std::optional<SampleEvent> bridgeReads(const std::string& text) {
    return decodeSampleMessage(text);
}

TEST(PanelMessages, HelloCarriesEveryLedEveryPadAndVm) {
    Panel panel{testing::shippedControls()};
    // Three messages in one frame move the panel off its starting state, so the snapshot has a lit
    // pad, a latched LED and a changed bank to carry.
    panel.receive(Bytes{0x99, 40, 100, 0x90, 11, 0x7F, 0x90, 2, 0x7F}); // PAD 4, REC, PAD BANK

    SampleEvent::Hello expected;
    expected.leds = panel.state().leds;
    for (int i = 0; i < PanelState::padCount; ++i) {
        const Rgb& rgb = panel.state().pads[static_cast<std::size_t>(i)];
        expected.pads[i] = {rgb[0], rgb[1], rgb[2]};
    }
    expected.vm = true;
    EXPECT_EQ(bridgeReads(helloMessage(panel.state())), SampleEvent{expected});
    // The expected values above are copied from the panel, so the comparison would also pass if
    // the panel had ignored its input. These fixed values rule that out: one PAD BANK press moves
    // the lit bank LED from 57 to 58, and note 40 is pad index 40 - 37 = 3.
    EXPECT_EQ(expected.leds.at(58), Panel::lit);
    EXPECT_EQ(expected.pads.at(3), (std::vector<int>{127, 54, 0}));
}

TEST(PanelMessages, LedAndPadFramesReachTheBridgeAsWritten) {
    // The keys come out in alphabetical order and without spaces, so a change in the writer's
    // formatting fails here even if the frame still decodes.
    EXPECT_EQ(ledMessage(57, 2), R"({"id":57,"t":"led","v":2})");
    EXPECT_EQ(padMessage(15, {127, 0, 3}), R"({"i":15,"rgb":[127,0,3],"t":"pad"})");

    EXPECT_EQ(bridgeReads(*bridgeMessage({PanelEvent::Led{11, 0}})),
              (SampleEvent{SampleEvent::Led{11, 0}}));
    EXPECT_EQ(bridgeReads(*bridgeMessage({PanelEvent::Pad{2, {1, 2, 3}}})),
              (SampleEvent{SampleEvent::Pad{2, {1, 2, 3}}}));
    // Pad hits and values stay in the emulator.
    EXPECT_EQ(bridgeMessage({PanelEvent::PadHit{2, 100}}), std::nullopt);
    EXPECT_EQ(bridgeMessage({PanelEvent::Value{"TUNE", 1}}), std::nullopt);
}

TEST(PanelMessages, ReadsWhatTheBridgeSends) {
    EXPECT_EQ(decodeBridgeFrame(sendFrame(Bytes{0x90, 0x24, 0x7F, 0xB0, 0x07, 0x64})),
              (BridgeFrame{BridgeFrame::Send{{0x90, 0x24, 0x7F, 0xB0, 0x07, 0x64}}}));
    EXPECT_EQ(decodeBridgeFrame(R"({"t":"send","hex":"9a 0f"})"),
              (BridgeFrame{BridgeFrame::Send{{0x9A, 0x0F}}}));
    // An empty hex string is a valid send of no bytes; a missing one is badSendHex, as the
    // malformed cases show.
    EXPECT_EQ(decodeBridgeFrame(R"({"t":"send","hex":""})"), (BridgeFrame{BridgeFrame::Send{}}));

    const UiObject status{{"t", std::string("ui")},
                          {"kind", std::string("bridge")},
                          {"fullLevel", true},
                          {"value", std::int64_t{64}}};
    // The last check compares this text with the object written again, so it relies on uiFrame
    // producing the same sorted, compact form as compactSorted.
    const std::string text = *uiFrame(status);
    auto frame = decodeBridgeFrame(text);
    ASSERT_TRUE(std::holds_alternative<BridgeFrame::Ui>(frame.value));
    const JSONValue& object = std::get<BridgeFrame::Ui>(frame.value).object;
    EXPECT_EQ(object.compactSorted(), text); // kept whole
}

TEST(PanelMessages, MalformedFramesByKind) {
    struct Case {
        const char* text;
        Malformed kind;
    };
    // Hex must be two-digit pairs with exactly one space between them and none at either end. A
    // frame with good hex but no type is unknownType, not a send.
    for (const Case& c : {
             Case{"", Malformed::notJson},
             Case{R"({"t":"send")", Malformed::notJson},
             Case{"hello", Malformed::notJson},
             Case{"[1,2]", Malformed::notObject},
             Case{"3", Malformed::notObject},
             Case{R"("send")", Malformed::notObject},
             Case{R"({"t":"send"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":144})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"9G 24"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"90  24"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"90 24 "})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":" 90"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"9 24"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"902"})", Malformed::badSendHex},
             Case{R"({"t":"send","hex":"100"})", Malformed::badSendHex},
             Case{R"({"hex":"90 24 7F"})", Malformed::unknownType},
             Case{R"({"t":1})", Malformed::unknownType},
             Case{R"({"t":"led","id":1,"v":2})", Malformed::unknownType},
         }) {
        EXPECT_EQ(decodeBridgeFrame(c.text), (BridgeFrame{c.kind})) << c.text;
    }
    // Each kind has its own line, so the server's once-per-kind log tells them apart.
    std::set<std::string_view> lines;
    // This list is written by hand: a new kind is covered only once it is added here and to the
    // count below.
    for (Malformed kind : {Malformed::notJson, Malformed::notObject, Malformed::badSendHex,
                           Malformed::unknownType}) {
        lines.insert(malformedFrameText(kind));
    }
    EXPECT_EQ(lines.size(), 4u);
}

} // namespace
} // namespace ostrel
