/*
 * Checks the text form of replay commands in both directions: parseReplayLine turns a line into a
 * command, no command or a reason, and replayLine writes a command as a line that must parse back
 * to an equal one. Digest lines share the script with the commands but are comments to its parser,
 * and have a writer and a parser of their own.
 */
#include "session/ReplayScript.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReplayScript, BlankAndCommentLinesGiveNoCommand) {
    // The result has two layers: a blank or comment line succeeds and holds an empty optional,
    // while a bad line is an error. A lone carriage return counts as blank, as do spaces before a
    // comment.
    for (const char* line : {"", "   ", "\t\r", "# touch public 90", "  #x"}) {
        auto command = parseReplayLine(line);
        ASSERT_TRUE(command.has_value()) << line;
        EXPECT_EQ(*command, std::nullopt) << line;
    }
}

TEST(ReplayScript, Commands) {
    using C = ReplayCommand;
    // Matches the hello line below that gives pads, then vm, then leds, so the keys may come in an
    // order other than that of the fields.
    SampleEvent::Hello hello{{{57, 1}, {3, -2}}, {{0, {127, 0, 0}}, {5, {1, 2}}}, true};
    struct Case {
        const char* line;
        ReplayCommand expected;
    };
    // Bytes of a touch are hexadecimal in either case; the other numbers are decimal. Repeated
    // spaces and a trailing carriage return are ignored, and a pad may come with no values at all.
    const Case cases[] = {
        {"touch public 99 25 7f", {TouchMessage{PortRole::Public, {0x99, 0x25, 0x7F}}}},
        {"touch  private F0 00\r", {TouchMessage{PortRole::Private, {0xF0, 0x00}}}},
        {"led 14 2", {SampleEvent{SampleEvent::Led{14, 2}}}},
        {"led 14 -1", {SampleEvent{SampleEvent::Led{14, -1}}}},
        {"pad 3 300 -5 20 99", {SampleEvent{SampleEvent::Pad{3, {300, -5, 20, 99}}}}},
        {"pad 3 10", {SampleEvent{SampleEvent::Pad{3, {10}}}}},
        {"pad 3", {SampleEvent{SampleEvent::Pad{3, {}}}}},
        {"vm false", {SampleEvent{SampleEvent::Vm{false}}}},
        {"hello", {SampleEvent{SampleEvent::Hello{}}}},
        {"hello pads=0:127/0/0,5:1/2 vm=true leds=57:1,3:-2", {SampleEvent{hello}}},
        {"timer walkStart 3", {CoreTimer::walkStart(3)}},
        {"timer walkRelease 0", {CoreTimer::walkRelease(0)}},
        {"timer walkTimeout 12", {CoreTimer::walkTimeout(12)}},
        {"start", {C::Start{}}},
        {"stop", {C::Stop{}}},
        {"connect", {C::Connect{}}},
        {"disconnect", {C::Disconnect{}}},
        {"status", {C::Status{}}},
        {"refresh lit", {C::Refresh{true}}},
        {"refresh all", {C::Refresh{false}}},
        {"advance 250", {C::Advance{250}}},
        {"advance 0", {C::Advance{0}}},
    };
    for (const auto& c : cases) {
        auto command = parseReplayLine(c.line);
        ASSERT_TRUE(command.has_value()) << c.line << ": " << command.error();
        EXPECT_EQ(*command, c.expected) << c.line;
        // A capture writes each command as a line that reads back as that command.
        const std::string written = replayLine(c.expected);
        // Only the commands are compared, since the written line may differ from the one first
        // read, as with "7f" or a doubled space.
        auto reread = parseReplayLine(written);
        ASSERT_TRUE(reread.has_value()) << written << ": " << reread.error();
        EXPECT_EQ(*reread, c.expected) << written;
    }
}

TEST(ReplayScript, ConfigDigestLinesAreCommentsToTheScript) {
    // The digest has 32 digits where a full SHA-256 has 64: the length is not checked.
    const ConfigDigest digest{"mapping", "9f86d081884c7d659a2feaa0c55ad015"};
    const std::string line = configDigestLine(digest);
    EXPECT_EQ(line, "# config mapping sha256 9f86d081884c7d659a2feaa0c55ad015");
    EXPECT_EQ(parseConfigDigestLine(line), digest);
    EXPECT_EQ(*parseReplayLine(line), std::nullopt);
    // Near misses: a longer word that begins with config, another algorithm, no digest, and no
    // space after the number sign.
    for (const char* other : {"# configured by hand", "# config mapping md5 00",
                              "# config mapping sha256", "#config mapping sha256 00"}) {
        EXPECT_EQ(parseConfigDigestLine(other), std::nullopt) << other;
    }
}

TEST(ReplayScript, LinesThatAreNotCommandsGiveTheReason) {
    struct Case {
        const char* line;
        const char* reason; // a part of the reason
    };
    // Command names are case-sensitive, so "Start" is unknown. A byte takes exactly two
    // hexadecimal digits, which rules out both "9" and "090", and a touch needs at least one byte.
    // An empty value between slashes, a repeated key and a negative or fractional advance are
    // refused too.
    const Case cases[] = {
        {"jump 3", "unknown command \"jump\""},
        {"Start", "unknown command \"Start\""},
        {"touch", "touch needs a port"},
        {"touch public", "touch needs a port"},
        {"touch both 90", "not \"both\""},
        {"touch public 9", "not \"9\""},
        {"touch public 090", "not \"090\""},
        {"touch public G0", "not \"G0\""},
        {"led 14", "usage: led"},
        {"led 14 x", "usage: led"},
        {"pad", "usage: pad"},
        {"pad 1 red", "not \"red\""},
        {"vm yes", "usage: vm"},
        {"hello vm=maybe", "not \"maybe\""},
        {"hello colour=1", "not \"colour=1\""},
        {"hello leds=57", "not \"57\""},
        {"hello leds=57:x", "not \"57:x\""},
        {"hello pads=0:1//2", "not \"0:1//2\""},
        {"hello vm=true vm=false", "given twice"},
        {"timer walkStart", "usage: timer"},
        {"timer walkstop 1", "unknown timer \"walkstop\""},
        {"advance", "usage: advance"},
        {"advance -5", "usage: advance"},
        {"advance 1.5", "usage: advance"},
        {"refresh", "usage: refresh"},
        {"refresh some", "usage: refresh"},
        {"start now", "start takes no arguments"},
    };
    for (const auto& c : cases) {
        auto command = parseReplayLine(c.line);
        ASSERT_FALSE(command.has_value()) << c.line;
        // Only a part is looked for, so the wording around it may change.
        EXPECT_NE(command.error().find(c.reason), std::string::npos)
            << c.line << " gave: " << command.error();
    }
}

} // namespace
} // namespace ostrel
