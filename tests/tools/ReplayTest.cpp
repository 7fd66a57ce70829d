#include "tools/Replay.h"

#include "session/ConfigDigests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace ostrel {
namespace {

const std::string sourceDir = OSTREL_SOURCE_DIR;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Replays against the shipped configuration with the emulator stand-in's panel table.
Outcome run(const std::string& script, ReplayArguments arguments = {}) {
    if (!arguments.root) {
        arguments.root = sourceDir;
    }
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    int status = replay(arguments, in, out, err);
    return {status, out.str(), err.str()};
}

ReplayArguments withoutLights() {
    ReplayArguments arguments;
    arguments.lights = false;
    return arguments;
}

const std::string setupNotes = "note: spare note 112 -> STEP SEQ\n"
                               "note: spare note 113 -> PROGRAM EDIT\n"
                               "note: spare note 114 -> TRACK MUTE\n"
                               "note: spare note 115 -> PAD MUTE\n";

TEST(Replay, PrintsEachEffectWithTheVirtualClock) {
    Outcome outcome = run("start\n"
                          "# PAD 1 down and up while the Touch is offline: no lights\n"
                          "touch public 99 25 64\n"
                          "\n"
                          "advance 5\n"
                          "touch public 89 25 00\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, setupNotes +
                               "0 ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline\n"
                               "0 toSample 99 25 64\n"
                               "5 toSample 89 25 00\n");
    EXPECT_EQ(outcome.err, "");
}

TEST(Replay, DelayedEffectsRunAtTheirDueTimes) {
    // SHIFT + PLAY START plays the macro STOP, PLAY START; advancing part way runs only what is
    // due, and each line carries its own due time.
    Outcome outcome = run("start\n"
                          "touch public 90 31 7F\n"
                          "touch public 90 53 7F\n"
                          "advance 45\n"
                          "advance 100\n",
                          withoutLights());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, setupNotes +
                               "0 ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline\n"
                               "0 toSample 90 01 7F\n"
                               "0 ui fullLevel=false,kind=bridge,q4=PAN,t=ui,touch=offline\n"
                               "0 toSample 80 01 00\n"
                               "0 toSample 90 0D 7F\n"
                               "30 toSample 80 0D 00\n"
                               "60 toSample 90 0F 7F\n"
                               "90 toSample 80 0F 00\n");
}

TEST(Replay, TimersFromTheCoreAreHandedBackAtOnce) {
    // A bank walk with no bank feedback: one PAD BANK press, its release at 30 ms through the
    // walkRelease timer, and the give-up line at the 250 ms walkTimeout.
    Outcome outcome = run("touch public 90 25 7F\nadvance 1000\n", withoutLights());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              setupNotes +
                  "0 log bank walk: requesting initial bank feedback with one PAD BANK press\n"
                  "0 toSample 90 02 7F\n"
                  "0 ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline\n"
                  "30 toSample 80 02 00\n"
                  "250 log bank walk: no bank feedback after initial PAD BANK press; stopping\n");
}

TEST(Replay, ABadLineStopsWithItsNumber) {
    Outcome outcome = run("start\n\ntouch public 99 25 40\nfly away\ntouch public 99 26 40\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "line 4: unknown command \"fly\"\n");
    EXPECT_TRUE(outcome.out.ends_with("0 toSample 99 25 40\n")); // earlier lines ran, later did not
}

TEST(Replay, AnAdvancePastTheClocksRangeIsABadLine) {
    Outcome outcome = run("start\nadvance 5\nadvance 9223372036854775807\nstatus\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "line 3: advance would take the clock past its range\n");
}

// A file that is no script (a log, /dev/zero read through a pipe) cannot fill the memory: a line
// is read up to 64 KiB, and one longer stops the replay there.
TEST(Replay, ALineLongerThan64KiBIsABadLine) {
    const std::string longest = "# " + std::string(64 * 1024 - 2, 'x');
    Outcome fits = run("start\n" + longest + "\ntouch public 99 25 40\n");
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(fits.out.ends_with("0 toSample 99 25 40\n"));

    Outcome over = run("start\n" + longest + "x\ntouch public 99 25 40\n");
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "line 2: longer than 64 KiB\n");
    EXPECT_FALSE(over.out.ends_with("0 toSample 99 25 40\n"));
}

TEST(Replay, WarningsAndLoadFailures) {
    // Named by process, so builds testing side by side never share the file.
    std::string mapping =
        ::testing::TempDir() + "/replay-mapping-" + std::to_string(::getpid()) + ".json";
    std::ofstream(mapping) << R"({"buttons": {"PLAY": {"send": "GHOST"}}})";
    ReplayArguments otherMapping;
    otherMapping.mapping = mapping;
    Outcome warned = run("", otherMapping);
    std::remove(mapping.c_str());
    EXPECT_EQ(warned.status, 0);
    EXPECT_TRUE(warned.out.starts_with(
        "warning: mapping PLAY: Sample control \"GHOST\" is not in controls.json (entry "
        "ignored)\n"))
        << warned.out;

    ReplayArguments noProfile;
    noProfile.profile = sourceDir + "/no-such-profile.json";
    Outcome missing = run("start\n", noProfile);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cannot read " + sourceDir + "/no-such-profile.json\n");
    EXPECT_EQ(missing.out, "");
}

// ostrel-replay's command line as the program parses it; absent when it would end at once.
std::optional<ReplayArguments> parsedReplayArguments(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ostrel-replay");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    boost::program_options::options_description described;
    CommandLineArguments commandArguments;
    describeReplayOptions(described, commandArguments);
    boost::program_options::variables_map values;
    if (parseCommandLine(static_cast<int>(argv.size()), argv.data(), "ostrel-replay", described,
                         values, commandArguments)) {
        return std::nullopt;
    }
    return replayArguments(values);
}

TEST(ReplayArguments, Options) {
    auto all = parsedReplayArguments({"--root", "r", "--profile", "p", "--mapping", "m",
                                      "--controls", "c", "--no-lights", "s.replay"});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (ReplayArguments{"r", "p", "m", "c", false, "s.replay"}));
    EXPECT_EQ(*parsedReplayArguments({}), ReplayArguments{});
    EXPECT_FALSE(parsedReplayArguments({"--root"}).has_value());
    EXPECT_FALSE(parsedReplayArguments({"--verbose"}).has_value());
    EXPECT_FALSE(parsedReplayArguments({"a", "b"}).has_value());
}

TEST(Replay, ShippedSampleSessionRuns) {
    std::ifstream sample(sourceDir + "/tools/samples/session.replay");
    std::stringstream text;
    text << sample.rdbuf();
    Outcome outcome = run(text.str());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // PAD 1 lit in its velocity colour while held, the macro's last tap, the bank walks reaching
    // C (LED 0x25 at level 3) and then A again (LED 0x23), and the stop.
    EXPECT_NE(outcome.out.find("10 toTouch Public F0 47 7F 37 65 00 04 00 7F 36 00 F7\n"),
              std::string::npos);
    EXPECT_NE(outcome.out.find("610 toSample 80 0F 00\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("660 toTouch Private B0 25 03\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("1150 toTouch Private B0 23 03\n"), std::string::npos);
    EXPECT_TRUE(outcome.out.ends_with("touch=offline\n"));
}

// The digest lines a capture of the shipped configuration opens with.
std::string shippedDigestLines() {
    auto paths = RepoPaths::resolve(sourceDir);
    auto digests = configDigests(*paths);
    std::string lines = "# ostrel 0.1.0 session capture\n";
    for (const ConfigDigest& digest : *digests) {
        lines += configDigestLine(digest) + "\n";
    }
    return lines;
}

TEST(Replay, ACaptureOfOtherConfigurationFilesIsRefusedNamingTheFile) {
    const std::string session = "start\ntouch public 99 25 64\n";
    Outcome same = run(shippedDigestLines() + session);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("0 toSample 99 25 64\n"), std::string::npos);

    std::string other = shippedDigestLines();
    const std::size_t mapping = other.find("# config mapping sha256 ") + 24;
    other.replace(mapping, 4, "0000");
    Outcome refused = run(other + session);
    EXPECT_EQ(refused.status, replayConfigFailed);
    EXPECT_TRUE(refused.err.starts_with("line 3: the capture was made with a different mapping "
                                        "file than " +
                                        sourceDir + "/mappings/default.json"))
        << refused.err;
    EXPECT_EQ(refused.out.find("toSample"), std::string::npos); // nothing played

    Outcome unknown = run("# config keymap sha256 00\n" + session);
    EXPECT_EQ(unknown.status, replayConfigFailed);
    EXPECT_NE(unknown.err.find("\"keymap\""), std::string::npos) << unknown.err;
}

// A bridge killed while writing leaves a last line without its newline; played, it could be
// another command than the one cut ("advance 1" of "advance 150"), so the replay stops before it.
TEST(Replay, ACaptureCutMidLinePlaysUpToItsLastWholeLine) {
    const std::string whole = shippedDigestLines() + "start\ntouch public 99 25 64\nadvance 150\n"
                                                     "touch public 89 25 00\n";
    const std::string cut = whole.substr(0, whole.find("advance 150") + 9);
    Outcome outcome = run(cut);
    EXPECT_EQ(outcome.status, replayOk);
    EXPECT_EQ(outcome.err, "line 7: the capture ends mid-line; played up to the line before\n");
    EXPECT_TRUE(outcome.out.ends_with("0 toSample 99 25 64\n")) << outcome.out;

    // A hand-written script is not a capture: its last line counts without a newline.
    Outcome handWritten = run("start\ntouch public 99 25 64");
    EXPECT_EQ(handWritten.err, "");
    EXPECT_TRUE(handWritten.out.ends_with("0 toSample 99 25 64\n")) << handWritten.out;
}

} // namespace
} // namespace ostrel
