/*
 * Pins down how incoming text frames are decoded into SampleEvent values and how outgoing frames
 * are written. The decoding tests are tables whose rows pair a frame with its event, or with
 * nullopt when the frame is dropped, and expectDecoded() runs them. The writing tests compare the
 * exact text, including spacing and the order of keys.
 */
#include "runtime/WireProtocol.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel {
namespace {

using Led = SampleEvent::Led;
using Pad = SampleEvent::Pad;
using Hello = SampleEvent::Hello;
using Vm = SampleEvent::Vm;

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

struct DecodeCase {
    std::string_view text;
    std::optional<SampleEvent> event;
};

// A mismatch prints the frame and the loop goes on, so one run shows each row that fails.
void expectDecoded(std::span<const DecodeCase> cases) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decodeSampleMessage(c.text), c.event) << c.text;
    }
}

TEST(WireProtocolTest, DecodesEachMessageType) {
    // The order of members and any extra ones make no difference, and rgb may have any of the
    // lengths tried here, 0, 3 or 5. A vm frame is lenient: only a JSON true counts as connected,
    // while a missing value, 1 or "true" gives false and the frame is kept.
    const DecodeCase cases[] = {
        {R"({"t":"led","id":12,"v":3})", SampleEvent{Led{12, 3}}},
        {R"({"v":-1,"extra":[1],"id":0,"t":"led"})", SampleEvent{Led{0, -1}}},
        {R"({"t":"pad","i":4,"rgb":[255,0,16]})", SampleEvent{Pad{4, {255, 0, 16}}}},
        {R"({"t":"pad","i":4,"rgb":[]})", SampleEvent{Pad{4, {}}}},
        {R"({"t":"pad","i":4,"rgb":[1,2,3,4,5]})", SampleEvent{Pad{4, {1, 2, 3, 4, 5}}}},
        {R"({"t":"vm","connected":true})", SampleEvent{Vm{true}}},
        {R"({"t":"vm","connected":false})", SampleEvent{Vm{false}}},
        {R"({"t":"vm"})", SampleEvent{Vm{false}}},
        {R"({"t":"vm","connected":1})", SampleEvent{Vm{false}}},
        {R"({"t":"vm","connected":"true"})", SampleEvent{Vm{false}}},
        {R"(  {"t":"vm","connected":true}  )", SampleEvent{Vm{true}}},
    };
    expectDecoded(cases);
}

TEST(WireProtocolTest, HelloKeepsGoodEntriesAndDropsBadOnes) {
    // A hello survives bad parts. A member of the wrong type counts as empty, and a bad entry is
    // dropped alone: pad 1 goes because of its "x", while pad 3 stays with an empty list. Keys are
    // compared as numbers, so "5" and "05" are the same LED and the first value, 1, is kept.
    const DecodeCase cases[] = {
        {R"({"t":"hello","leds":{"3":1,"x":1,"4":"on"}})", SampleEvent{Hello{{{3, 1}}, {}, false}}},
        {R"({"t":"hello"})", SampleEvent{Hello{}}},
        {R"({"t":"hello","leds":[1,2],"pads":7,"vm":"yes"})", SampleEvent{Hello{}}},
        {R"({"t":"hello","leds":{},"pads":{},"vm":true})", SampleEvent{Hello{{}, {}, true}}},
        {R"({"t":"hello","pads":{"0":[1,2,3],"1":[1,"x"],"2":5,"3":[],"-4":[9]}})",
         SampleEvent{Hello{{}, {{0, {1, 2, 3}}, {3, {}}, {-4, {9}}}, false}}},
        // Keys: an optional sign, then digits only, within int.
        {R"({"t":"hello","leds":{"+7":1,"-2":2,"003":3,"-0":4}})",
         SampleEvent{Hello{{{7, 1}, {-2, 2}, {3, 3}, {0, 4}}, {}, false}}},
        {R"({"t":"hello","leds":{"":1,"+":1,"-":1,"1.0":1,"1e2":1," 1":1,"1 ":1,"+-1":1,
              "0x1":1,"2147483648":1,"-2147483649":1,"99999999999999999999":1}})",
         SampleEvent{Hello{}}},
        {R"({"t":"hello","leds":{"2147483647":1,"-2147483648":2}})",
         SampleEvent{Hello{{{intMax, 1}, {intMin, 2}}, {}, false}}},
        // The first of two entries for the same LED counts.
        {R"({"t":"hello","leds":{"5":1,"05":2,"5":3}})", SampleEvent{Hello{{{5, 1}}, {}, false}}},
    };
    expectDecoded(cases);
}

// A number is an int when its value is integral and within int: 3, 3.0 and 1e2 alike. Anything
// else counts as missing, so the member's usual rule applies (drop, or drop the entry).
TEST(WireProtocolTest, NumbersThatAreNotIntsCountAsMissing) {
    // What a bad number costs depends on where it is. In a led frame, or as one component of rgb,
    // it drops the whole frame; in a hello it drops only its entry, so of LEDs 1, 2 and 3 only 2
    // is left. The large values lie just past a limit: 2147483648 is one above the largest int and
    // 9223372036854775808 one above the largest 64-bit signed integer.
    const DecodeCase cases[] = {
        {R"({"t":"led","id":3.0,"v":1e2})", SampleEvent{Led{3, 100}}},
        {R"({"t":"led","id":-0.0,"v":-2E0})", SampleEvent{Led{0, -2}}},
        {R"({"t":"led","id":2147483647,"v":-2147483648})", SampleEvent{Led{intMax, intMin}}},
        {R"({"t":"led","id":3.5,"v":1})", std::nullopt},
        {R"({"t":"led","id":1,"v":0.0001})", std::nullopt},
        {R"({"t":"led","id":2147483648,"v":1})", std::nullopt},
        {R"({"t":"led","id":1,"v":-2147483649})", std::nullopt},
        {R"({"t":"led","id":4294967297,"v":1})", std::nullopt}, // would wrap to 1
        {R"({"t":"led","id":9223372036854775808,"v":1})", std::nullopt},
        {R"({"t":"led","id":1e999,"v":1})", std::nullopt},
        {R"({"t":"led","id":true,"v":1})", std::nullopt},
        {R"({"t":"led","id":"1","v":1})", std::nullopt},
        {R"({"t":"led","id":null,"v":1})", std::nullopt},
        {R"({"t":"pad","i":1,"rgb":[1,2.5,3]})", std::nullopt},
        {R"({"t":"pad","i":1,"rgb":[1,4294967296,3]})", std::nullopt},
        {R"({"t":"pad","i":1,"rgb":[1.0,2e0,3]})", SampleEvent{Pad{1, {1, 2, 3}}}},
        {R"({"t":"hello","leds":{"1":1.5,"2":2.0,"3":4294967296}})",
         SampleEvent{Hello{{{2, 2}}, {}, false}}},
    };
    expectDecoded(cases);
}

TEST(WireProtocolTest, DropsMalformedIncompleteAndUnknownFrames) {
    // Covers missing members, members of the wrong type, JSON that is not an object, and type
    // names that are unknown, missing or in the wrong case. Text that is cut short, empty or holds
    // two objects is dropped as a whole, even when the first object would be valid alone.
    const DecodeCase cases[] = {
        {R"({"t":"led","id":1})", std::nullopt},
        {R"({"t":"led","v":1})", std::nullopt},
        {R"({"t":"pad","rgb":[1,2,3]})", std::nullopt},
        {R"({"t":"pad","i":1})", std::nullopt},
        {R"({"t":"pad","i":1,"rgb":["x"]})", std::nullopt},
        {R"({"t":"pad","i":1,"rgb":{"0":1}})", std::nullopt},
        {R"([{"t":"vm","connected":true}])", std::nullopt},
        {R"("hello")", std::nullopt},
        {"42", std::nullopt},
        {"null", std::nullopt},
        {R"({"t":"bye"})", std::nullopt},
        {R"({"t":"LED","id":1,"v":1})", std::nullopt},
        {R"({"T":"led","id":1,"v":1})", std::nullopt},
        {R"({"t":7})", std::nullopt},
        {R"({"id":1,"v":1})", std::nullopt},
        {R"({"t":"vm","connected":true)", std::nullopt},
        {"", std::nullopt},
        {R"({"t":"vm"} {"t":"vm"})", std::nullopt},
    };
    expectDecoded(cases);
}

TEST(WireProtocolTest, SendFrameIsTheHexOfTheBytes) {
    const std::uint8_t bytes[] = {0xB0, 0x07, 0x64};
    // Each byte becomes two uppercase digits with one space between bytes, so 0x0A keeps its
    // leading zero. No bytes at all still give a frame, with an empty hex string.
    EXPECT_EQ(sendFrame(bytes), R"({"t":"send","hex":"B0 07 64"})");
    const std::uint8_t sysex[] = {0xF0, 0x47, 0x00, 0x0A, 0xF7};
    EXPECT_EQ(sendFrame(sysex), R"({"t":"send","hex":"F0 47 00 0A F7"})");
    EXPECT_EQ(sendFrame({}), R"({"t":"send","hex":""})");
}

TEST(WireProtocolTest, UiFrameIsCompactWithSortedKeys) {
    // The keys are given out of order on purpose. The value of "big" is 2 to the power 53 plus 1,
    // which a double cannot hold, so it comes out right only if integers are not converted to
    // floating point.
    const UiObject object{{"t", std::string("ui")},
                          {"vm", true},
                          {"bank", std::int64_t{-2}},
                          {"Z", std::string("quote \" and \\ and\nline")},
                          {"big", std::int64_t{9007199254740993}}};
    // Sorting goes by character code, which puts the capital Z before the lower-case keys. The
    // line break in the value is written as an escape, so the frame stays on one line.
    const std::string expected = R"({"Z":"quote \" and \\ and\nline","bank":-2,)"
                                 R"("big":9007199254740993,"t":"ui","vm":true})";
    EXPECT_EQ(uiFrame(object), expected);
    EXPECT_EQ(uiFrame(object), uiFrame(UiObject(object)));
    EXPECT_EQ(uiFrame({}), "{}");
}

TEST(WireProtocolTest, UiFrameThatIsNotUtf8IsNotWritten) {
    EXPECT_EQ(uiFrame({{"t", std::string("caf\xC3\xA9")}}), "{\"t\":\"caf\xC3\xA9\"}");
    // The byte FF cannot occur in UTF-8, so there is no frame at all, rather than one with a
    // replacement character.
    EXPECT_EQ(uiFrame({{"t", std::string("bad \xFF byte")}}), std::nullopt);
    // Keys are held to the same rule: C3 opens a two-byte character and nothing follows it.
    EXPECT_EQ(uiFrame({{"k\xC3", true}}), std::nullopt);
}

} // namespace
} // namespace ostrel
