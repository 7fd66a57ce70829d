/*
 * Decodes raw MIDI bytes into TouchOutput values, then checks both the value and the text describe
 * gives for it. Rows are independent, since decode takes just a port role and the bytes.
 */
#include "virtualtouch/TouchOutput.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(TouchOutputTest, DecodesWhatTheTouchIsSent) {
    struct Case {
        PortRole role;
        Bytes bytes;
        TouchOutput expected;
        std::string line;
    };
    // In the pad-colour row, the bytes after 0x04 are the pad, 0x0F = 15, then red, green and
    // blue, 0x7F 0x10 0x00 = 127/16/0. The short row ends after red, so it becomes Other with its
    // bytes kept whole.
    const Case cases[] = {
        {PortRole::Public,
         {0xB0, 0x52, 0x02},
         {PortRole::Public, TouchOutput::Led{82, 2}},
         "LED 82 on Public = 2"},
        {PortRole::Private,
         {0xB0, 0x5A, 0x00},
         {PortRole::Private, TouchOutput::Led{90, 0}},
         "LED 90 on Private = 0"},
        {PortRole::Public,
         {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x0F, 0x7F, 0x10, 0x00, 0xF7},
         {PortRole::Public, TouchOutput::PadColour{15, {127, 16, 0}}},
         "pad 15 colour 127/16/0"},
        {PortRole::Public,
         {0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7},
         {PortRole::Public,
          TouchOutput::Startup{{0xF0, 0x47, 0x7F, 0x37, 0x62, 0x00, 0x01, 0x65, 0xF7}}},
         "start-up F0 47 7F 37 62 00 01 65 F7"},
        // A control change on another channel, and a pad-colour message cut short, are not
        // what the Touch reads as lights.
        {PortRole::Public,
         {0xB1, 0x52, 0x02},
         {PortRole::Public, TouchOutput::Other{{0xB1, 0x52, 0x02}}},
         "Public B1 52 02"},
        {PortRole::Private,
         {0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x0F, 0x7F, 0xF7},
         {PortRole::Private,
          TouchOutput::Other{{0xF0, 0x47, 0x7F, 0x37, 0x65, 0x00, 0x04, 0x0F, 0x7F, 0xF7}}},
         "Private F0 47 7F 37 65 00 04 0F 7F F7"},
    };
    for (const Case& c : cases) {
        const TouchOutput decoded = TouchOutput::decode(c.role, c.bytes);
        // The value is compared as well as the text, and a mismatch does not stop the remaining
        // rows.
        EXPECT_EQ(decoded, c.expected) << c.line;
        EXPECT_EQ(decoded.describe(), c.line);
    }
}

} // namespace
} // namespace ostrel
