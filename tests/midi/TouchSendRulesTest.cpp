/*
 * Checks which MIDI messages may go to the Touch's Public and Private ports. A table pairs
 * messages with the result expected on each port; one test runs its rows through both validate and
 * send on a virtual MIDI system, then compares what reached the two destinations with the rows
 * expected to pass. The other tests cover the length check before the fifth SysEx byte, the
 * refusal of bad arguments and the text of the result codes. Tests that send a message through
 * need an open session; those for arguments and texts run without one.
 */
#include "VirtualTouch.h"

#include "midi/TouchPorts.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// A message and the code each port gives it.
struct RuleCase {
    // Streamed into each failed expectation, since the loop over the table would otherwise not
    // show which row failed.
    const char* what;
    Bytes bytes;
    std::int32_t publicCode;
    std::int32_t privateCode;
};

// Builds a framed message of exactly length bytes with 0x01 as filler, so sysex(9, 0x5A) is F0 01
// 01 01 5A 01 01 01 F7. The length must be at least 1, because front and back of an empty vector
// are undefined.
Bytes sysex(std::size_t length, std::uint8_t fifth = 0x64) {
    Bytes bytes(length, 0x01);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    // Written after the end byte, so at length 5 it would replace the F7; the calls in the table
    // use 9, 64 and 65.
    if (length > 4) {
        bytes[4] = fifth;
    }
    return bytes;
}

// Rows sit on both sides of each limit: controllers 26 and 5A pass on Private, 27 and 59 do not;
// 64 bytes of SysEx pass on Public, 65 do not. They also fix which refusal wins. A 5A as fifth
// byte is reported even when the F7 is missing, and Private reports other SysEx as SysEx even when
// it is malformed.
const std::vector<RuleCase> ruleCases = {
    {"note on", {0x90, 0x3C, 0x7F}, touch_ok, touch_err_private_message},
    {"LED 23 on the first channel", {0xB0, 0x23, 0x7F}, touch_ok, touch_ok},
    {"LED 26", {0xB0, 0x26, 0x00}, touch_ok, touch_ok},
    {"LED 5A", {0xB0, 0x5A, 0x01}, touch_ok, touch_ok},
    {"LED 5D", {0xB0, 0x5D, 0x00}, touch_ok, touch_ok},
    {"controller 27", {0xB0, 0x27, 0x00}, touch_ok, touch_err_private_message},
    {"controller 59", {0xB0, 0x59, 0x00}, touch_ok, touch_err_private_message},
    {"LED 23 on the second channel", {0xB1, 0x23, 0x7F}, touch_ok, touch_err_private_message},
    {"note 23", {0x90, 0x23, 0x7F}, touch_ok, touch_err_private_message},
    {"program change", {0xC0, 0x05}, touch_ok, touch_err_private_message},
    {"channel pressure", {0xD3, 0x40}, touch_ok, touch_err_private_message},
    {"program change with a third byte",
     {0xC0, 0x05, 0x00},
     touch_err_malformed,
     touch_err_malformed},
    {"note on missing its velocity", {0x90, 0x3C}, touch_err_malformed, touch_err_malformed},
    {"controller with four bytes",
     {0xB0, 0x23, 0x7F, 0x00},
     touch_err_malformed,
     touch_err_malformed},
    {"data byte with the top bit", {0x90, 0x3C, 0x80}, touch_err_malformed, touch_err_malformed},
    {"LED with a bad value", {0xB0, 0x23, 0x80}, touch_err_malformed, touch_err_malformed},
    {"clock alone", {0xF8}, touch_err_malformed, touch_err_malformed},
    {"data byte first", {0x3C, 0x7F}, touch_err_malformed, touch_err_malformed},
    {"SysEx 5A", sysex(9, 0x5A), touch_err_sysex_5a, touch_err_sysex_5a},
    {"malformed SysEx 5A",
     {0xF0, 0x47, 0x00, 0x37, 0x5A, 0x99},
     touch_err_sysex_5a,
     touch_err_sysex_5a},
    {"5A as the fifth of five bytes",
     {0xF0, 0x47, 0x00, 0x37, 0x5A},
     touch_err_sysex_5a,
     touch_err_sysex_5a},
    {"pad colour SysEx",
     {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x00, 0x7F, 0x00, 0x00, 0xF7},
     touch_ok,
     touch_err_private_sysex},
    {"SysEx of 64 bytes", sysex(64), touch_ok, touch_err_private_sysex},
    {"SysEx of 65 bytes", sysex(65), touch_err_malformed, touch_err_private_sysex},
    {"SysEx of 3 bytes", {0xF0, 0x01, 0xF7}, touch_ok, touch_err_private_sysex},
    {"F0 F7", {0xF0, 0xF7}, touch_err_malformed, touch_err_private_sysex},
    {"SysEx without its end",
     {0xF0, 0x47, 0x00, 0x37, 0x64, 0x00},
     touch_err_malformed,
     touch_err_private_sysex},
    {"SysEx with a status byte inside",
     {0xF0, 0x47, 0x90, 0x37, 0x64, 0xF7},
     touch_err_malformed,
     touch_err_private_sysex},
};

class TouchSendRulesTest : public VirtualMidiTest {};

TEST_F(TouchSendRulesTest, EachPortGivesEachMessageItsCodeAndSendsOnlyWhatPasses) {
    const VirtualTouch touch = addTouch(*midi);
    TouchPorts ports;
    // The value is the number of inputs connected. Without a session the sends below would fail
    // for lack of an output, whatever the rules say.
    ASSERT_EQ(ports.open(true), 2);
    // Filled in table order, so the comparison at the end covers order, count and bytes, and a
    // refused message that was sent anyway shows up as an extra entry.
    std::vector<Bytes> expectPublic;
    std::vector<Bytes> expectPrivate;
    for (const RuleCase& c : ruleCases) {
        EXPECT_EQ(TouchPorts::validate(PortRole::Public, c.bytes), c.publicCode) << c.what;
        EXPECT_EQ(TouchPorts::validate(PortRole::Private, c.bytes), c.privateCode) << c.what;
        EXPECT_EQ(ports.send(PortRole::Public, c.bytes), c.publicCode) << c.what;
        EXPECT_EQ(ports.send(PortRole::Private, c.bytes), c.privateCode) << c.what;
        if (c.publicCode == touch_ok) {
            expectPublic.push_back(c.bytes);
        }
        if (c.privateCode == touch_ok) {
            expectPrivate.push_back(c.bytes);
        }
    }
    EXPECT_EQ(midi->sent(touch.publicDestination), expectPublic);
    EXPECT_EQ(midi->sent(touch.privateDestination), expectPrivate);
}

// A 4-byte SysEx has no fifth byte to test: a rule that looked anyway would read past the message
// and find the 0x5A that follows it in memory here.
TEST_F(TouchSendRulesTest, AFourByteSysExIsNeverTestedFor5A) {
    const VirtualTouch touch = addTouch(*midi);
    TouchPorts ports;
    ASSERT_EQ(ports.open(true), 2);
    const std::uint8_t buffer[] = {0xF0, 0x47, 0x00, 0xF7, 0x5A};
    // Index 4 lies outside the message but inside the array, so reading it would not crash; a
    // wrong result code is what would give it away.
    const std::span<const std::uint8_t> message(buffer, 4);
    EXPECT_EQ(TouchPorts::validate(PortRole::Public, message), touch_ok);
    // Private refuses it for being SysEx at all, which needs no look at the fifth byte.
    EXPECT_EQ(TouchPorts::validate(PortRole::Private, message), touch_err_private_sysex);
    EXPECT_EQ(ports.send(PortRole::Public, message), touch_ok);
    EXPECT_EQ(midi->sent(touch.publicDestination),
              std::vector<Bytes>{(Bytes{0xF0, 0x47, 0x00, 0xF7})});
}

// No session is open here, so touch_send must check its arguments before it looks for an output,
// or the code would be a different one.
TEST(TouchSendRules, RefusesBadArguments) {
    const std::uint8_t note[] = {0x90, 0x3C, 0x7F};
    // The message is a valid note on, which leaves the role as the one thing wrong: 2 and -1 lie
    // on either side of the accepted values.
    EXPECT_EQ(touch_validate(2, note, 3), touch_err_bad_arguments);
    EXPECT_EQ(touch_validate(-1, note, 3), touch_err_bad_arguments);
    EXPECT_EQ(touch_validate(0, nullptr, 3), touch_err_bad_arguments);
    EXPECT_EQ(touch_validate(0, note, 0), touch_err_bad_arguments);
    EXPECT_EQ(touch_send(0, note, -3), touch_err_bad_arguments);
    EXPECT_EQ(TouchPorts::validate(PortRole::Public, {}), touch_err_bad_arguments);
}

TEST(TouchResult, EveryCodeHasItsText) {
    // Plain numbers instead of the named constants, so that renumbering a code fails here too. -8
    // and 1 lie just outside the known range of -7 to 0 and share the fallback text.
    const std::vector<std::pair<std::int32_t, std::string>> texts = {
        {0, "ok"},
        {-1, "bad arguments"},
        {-2, "refused: SysEx 0x5A is never sent"},
        {-3, "refused: no SysEx to the Private port"},
        {-4, "refused: Private only takes B0 23..26 / B0 5A..5D"},
        {-5, "malformed MIDI message"},
        {-6, "output not open or destination absent"},
        {-7, "ALSA sequencer error"},
        {-8, "unknown error"},
        {1, "unknown error"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(TouchPorts::errorString(code), text) << code;
    }
    // The description puts the code's own text in parentheses, whichever code it is given.
    EXPECT_EQ(TouchPortError::coreMIDI(-3).description(),
              "The ALSA sequencer could not be opened (refused: no SysEx to the Private port)");
}

} // namespace
} // namespace ostrel
