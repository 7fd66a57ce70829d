// ostrel-learn as a program: its help, its exit on Ctrl-C, SIGTERM or SIGHUP, its refusal to
// start.
#include "platform/ChildProcess.h"
#include "runtime/BridgeLock.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ostrel {
namespace {

using testing::fileContents;
using testing::TempDirectory;

// Runs on the in-process virtual MIDI system (no Touch), with the lock and settings in a folder
// of the test's own.
class OstrelLearnTest : public ::testing::Test {
protected:
    // Must stay above out and err: members are initialised in declaration order, and both of those
    // read dir.path().
    TempDirectory dir;
    std::string out = dir.path() + "/stdout";
    std::string err = dir.path() + "/stderr";

    // Puts the program's path in front as argv[0], so callers pass only the options. Each call
    // sends output to the same two files, so a test reads what one run printed before it starts
    // the next.
    std::expected<ChildProcess, std::string> run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), OSTREL_LEARN_PROGRAM);
        return ChildProcess::spawn({.argv = std::move(arguments),
                                    .environment = {{"OSTREL_MIDI", "virtual"},
                                                    {"XDG_STATE_HOME", dir.path() + "/state"},
                                                    {"XDG_CONFIG_HOME", dir.path() + "/config"}},
                                    .stdoutPath = out,
                                    .stderrPath = err});
    }
};

TEST_F(OstrelLearnTest, HelpDescribesTheOptions) {
    auto learn = run({"--help"});
    ASSERT_TRUE(learn.has_value()) << learn.error();
    // Waiting for the exit first means the help text is complete when the file is read.
    EXPECT_EQ(learn->wait(std::chrono::seconds(10)), 0);
    const std::string help = fileContents(out);
    EXPECT_TRUE(
        help.starts_with("Usage: ostrel-learn [--name NAME] [--root DIR] [--profile FILE]\n"))
        << help;
    for (const char* option : {"--name", "--root", "--profile", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }

    // An unknown option ends the program with status 64, distinct from the 2 of a held lock, and
    // its message goes to stderr.
    auto wrong = run({"--colour", "red"});
    ASSERT_TRUE(wrong.has_value()) << wrong.error();
    EXPECT_EQ(wrong->wait(std::chrono::seconds(10)), 64);
    EXPECT_TRUE(fileContents(err).starts_with("ostrel-learn: ")) << fileContents(err);
}

TEST_F(OstrelLearnTest, StopsCleanlyOnCtrlCSigtermOrSighup) {
    // The programs run one after another on the same lock path, so each start after the first also
    // depends on the previous program having let go of the lock.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto learn = run({"--name", "PLAY"});
        ASSERT_TRUE(learn.has_value()) << learn.error();
        const std::string waiting = "learn: MPC Touch not found yet; waiting for it to appear\n"
                                    "learn: press \"PLAY\" now\n";
        // The signal is sent only once both lines are out, which shows that the program got as far
        // as waiting. Comparing the whole file also rules out other output.
        ASSERT_TRUE(waitUntil([&] { return fileContents(out) == waiting; })) << fileContents(out);
        learn->signal(signal);
        EXPECT_EQ(learn->wait(std::chrono::seconds(10)), 0) << signal;
        EXPECT_EQ(fileContents(err), "");
        // Stopping released the lock.
        EXPECT_TRUE(BridgeLock::acquire(dir.path() + "/state/ostrel/bridge.lock").has_value());
    }
}

TEST_F(OstrelLearnTest, RefusesToStartWhileTheLockIsHeld) {
    const std::string path = dir.path() + "/state/ostrel/bridge.lock";
    // Held by the test process until the end of the test, at the path the program derives from
    // XDG_STATE_HOME.
    auto held = BridgeLock::acquire(path);
    ASSERT_TRUE(held.has_value());
    auto learn = run({});
    ASSERT_TRUE(learn.has_value()) << learn.error();
    EXPECT_EQ(learn->wait(std::chrono::seconds(10)), 2);
    EXPECT_EQ(fileContents(err),
              "refusing to start: another Ostrel bridge or app is already running (lock " + path +
                  ")\n");
    // The refusal comes before the program prints its waiting lines.
    EXPECT_EQ(fileContents(out), "");
}

} // namespace
} // namespace ostrel
