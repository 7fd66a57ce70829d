/*
 * Checks how raw MIDI bytes, cut into packets at arbitrary points, become complete channel
 * messages. The parser keeps running status, partial data and the SysEx state between feed()
 * calls, so the cases feed several packets to one parser and join the output. reset() has to clear
 * all of that state. The remaining tests cover the values derived from a message and the spelling
 * and order of the port roles.
 */
#include "core/MidiStreamParser.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Packets = std::vector<Bytes>;

struct StreamCase {
    const char* name;
    // Each entry is one feed() call, so the split between entries is itself part of the case.
    Packets packets;
    std::vector<RawMessage> expected; // everything emitted over all packets
};

class StreamParsing : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamParsing, EmitsCompleteChannelMessagesInOrder) {
    MidiStreamParser parser;
    std::vector<RawMessage> got;
    for (const Bytes& packet : GetParam().packets) {
        auto out = parser.feed(packet);
        // Joins the output of all packets, so a case checks order and content but not which packet
        // completed a message.
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, GetParam().expected);
}

// In RunningStatus the pair 24 00 reuses the earlier 90. Inside SysEx even 90 is ignored until F7,
// while F8, FE and FF may fall in the middle of a message without disturbing it. F2 cancels
// running status, so the later 24 7F is dropped. The names end up in the test names, so they must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamParsing,
    testing::Values(
        StreamCase{"RunningStatus",
                   {{0x90, 0x24, 0x7F, 0x24, 0x00}},
                   {{0x90, 0x24, 0x7F}, {0x90, 0x24, 0x00}}},
        StreamCase{"SplitAcrossPackets", {{0x90, 0x24}, {0x7F}}, {{0x90, 0x24, 0x7F}}},
        StreamCase{"ProgramChangeHasOneDataByte",
                   {{0xC0, 0x05, 0x07}},
                   {{0xC0, 0x05, 0}, {0xC0, 0x07, 0}}},
        StreamCase{"RealTimeIsInvisible", {{0xB0, 0x10, 0xF8, 0x7F}}, {{0xB0, 0x10, 0x7F}}},
        StreamCase{"SysExBodyIgnoredEvenStatusBytes",
                   {{0xF0, 0x47, 0x7F, 0x90, 0x24, 0x7F, 0xF7, 0x90, 0x24, 0x7F}},
                   {{0x90, 0x24, 0x7F}}},
        StreamCase{"SysExAcrossPackets",
                   {{0xF0, 0x47}, {0x90, 0x24, 0x7F}, {0xF7, 0xB0, 1, 2}},
                   {{0xB0, 1, 2}}},
        StreamCase{"SystemCommonCancelsRunningStatus",
                   {{0x90, 0x24, 0x7F, 0xF2, 0x10, 0x20, 0x24, 0x7F}},
                   {{0x90, 0x24, 0x7F}}},
        StreamCase{"OrphanDataBytes", {{0x24, 0x7F}}, {}},
        StreamCase{"StatusRestartsMessage", {{0x90, 0x24, 0xB0, 0x10, 0x7F}}, {{0xB0, 0x10, 0x7F}}},
        StreamCase{"RealTimeBetweenStatusAndData",
                   {{0x99, 0xFE, 0x30, 0xFF, 0x40}},
                   {{0x99, 0x30, 0x40}}}),
    [](const auto& info) { return info.param.name; });

TEST(MidiStreamParser, ResetForgetsRunningStatusAndPartialData) {
    MidiStreamParser parser;
    EXPECT_TRUE(parser.feed(Bytes{0x90, 0x24}).empty());
    parser.reset();
    // Leftover partial data would turn the first 7F into 90 24 7F, and leftover running status
    // alone would make 7F 24 a message. Empty output rules out both.
    EXPECT_TRUE(parser.feed(Bytes{0x7F, 0x24, 0x7F}).empty());
    parser.feed(Bytes{0xF0});
    parser.reset();
    EXPECT_FALSE(parser.inSysEx);
    EXPECT_EQ(parser.feed(Bytes{0x90, 1, 2}), (std::vector<RawMessage>{{0x90, 1, 2}}));
}

TEST(RawMessage, DerivedProperties) {
    // 0x99 splits into kind 0x90 and channel 9, counted from zero.
    RawMessage m{0x99, 0x24, 0x7F};
    EXPECT_EQ(m.channel(), 9);
    EXPECT_EQ(m.kind(), 0x90);
    EXPECT_EQ(m.bytes(), (Bytes{0x99, 0x24, 0x7F}));
    // Kinds C0 and D0 carry one data byte, so the unused third field must not be sent.
    EXPECT_EQ((RawMessage{0xC3, 5, 0}.bytes()), (Bytes{0xC3, 5}));
    EXPECT_EQ((RawMessage{0xDF, 5, 0}.bytes()), (Bytes{0xDF, 5}));
    EXPECT_EQ((RawMessage{0xE0, 5, 6}.bytes()), (Bytes{0xE0, 5, 6}));
}

TEST(PortRole, SpellingsAndOrder) {
    EXPECT_EQ(portRoleFromRaw("public"), PortRole::Public);
    EXPECT_EQ(portRoleFromRaw("private"), PortRole::Private);
    // Raw spellings are matched exactly, including case; the capitalised form is only a display
    // label.
    EXPECT_EQ(portRoleFromRaw("Public"), std::nullopt);
    EXPECT_EQ(portRoleFromRaw(""), std::nullopt);
    EXPECT_EQ(label(PortRole::Private), "Private");
    EXPECT_EQ(rawValue(PortRole::Public), "public");
    EXPECT_LT(PortRole::Public, PortRole::Private);
    EXPECT_FALSE(PortRole::Private < PortRole::Public);
}

} // namespace
} // namespace ostrel
