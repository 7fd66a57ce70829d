// Every program's command line as a terminal user meets it, with no display to be had: --help
// and --version answer on standard output with exit status 0, a usage error exits 64 with a hint
// on standard error, and a root that is no repository is an error naming it.
#include "platform/ChildProcess.h"
#include "platform/Version.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::fileContents;
using testing::ScopedVariable;

struct Program {
    const char* name;
    const char* path;
};

// The tests below pick entries by position: 0 is ostrel, 1 ostrel-bridge, 4 ostrel-midi and 5
// ostrel-replay. Reordering the table or inserting before these means changing those indexes.
const Program programs[] = {
    {"ostrel", OSTREL_APP_PROGRAM},
    {"ostrel-bridge", OSTREL_BRIDGE_PROGRAM},
    {"ostrel-emulator", OSTREL_EMULATOR_PROGRAM},
    {"ostrel-learn", OSTREL_LEARN_PROGRAM},
    {"ostrel-midi", OSTREL_MIDI_PROGRAM},
    {"ostrel-replay", OSTREL_REPLAY_PROGRAM},
    {"ostrel-virtual-touch", OSTREL_VIRTUAL_TOUCH_PROGRAM},
};

// Gives each test a fresh folder and an environment without display settings. run() starts one
// program there, waits for it and returns its exit status with both outputs.
class CommandLinesTest : public ::testing::Test {
protected:
    testing::TempDirectory folder;
    // No display at all: Qt, were it started, could open none and would abort.
    ScopedVariable display{"DISPLAY", std::nullopt};
    ScopedVariable wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedVariable platform{"QT_QPA_PLATFORM", std::nullopt};
    // Keeps a root set in the developer's shell from reaching the programs; a test that wants one
    // passes it to run().
    ScopedVariable root{"OSTREL_ROOT", std::nullopt};

    struct Outcome {
        // Empty when the program could not be started or had not ended within run()'s 30 seconds,
        // so comparing it with an expected status fails.
        std::optional<int> status;
        std::string out;
        std::string err;
    };

    Outcome run(const Program& program, std::vector<std::string> arguments,
                std::vector<std::pair<std::string, std::string>> environment = {}) {
        ChildProcess::Options options;
        options.argv = {program.path};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        // Nothing of the user's: a home, folders and MIDI of the test's own.
        options.environment = {{"HOME", folder.path()},
                               {"XDG_STATE_HOME", folder.path() + "/state"},
                               {"XDG_CONFIG_HOME", folder.path() + "/config"},
                               {"XDG_DATA_HOME", folder.path() + "/data"},
                               {"XDG_CACHE_HOME", folder.path() + "/cache"},
                               {"OSTREL_MIDI", "virtual"}};
        // The one variable the tests add, OSTREL_ROOT, is not among the defaults above, so no name
        // is listed twice.
        options.environment.insert(options.environment.end(), environment.begin(),
                                   environment.end());
        options.stdoutPath = folder.path() + "/out";
        options.stderrPath = folder.path() + "/err";
        options.workingDirectory = folder.path();
        auto child = ChildProcess::spawn(options);
        // The message is evaluated only on failure, so error() is not called on a started child.
        // The expectation does not leave the function, hence the separate return below.
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) {
            return {};
        }
        // The files are read only after this wait, when a program that ended in time has written
        // everything. Later runs use the same two paths, so the outcome keeps their contents.
        const auto status = child->wait(30s);
        return {status, fileContents(folder.path() + "/out"), fileContents(folder.path() + "/err")};
    }
};

TEST_F(CommandLinesTest, HelpAndVersionAnswerOnStandardOutputWithoutADisplay) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        for (const char* help : {"--help", "-h"}) {
            const Outcome outcome = run(program, {help});
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            // The blank after the name matters: without it, "Usage: ostrel" would also match the
            // help of ostrel-bridge.
            EXPECT_TRUE(outcome.out.starts_with("Usage: " + std::string(program.name) + " "))
                << outcome.out;
            for (const char* option : {"--help", "--version"}) {
                EXPECT_NE(outcome.out.find(option), std::string::npos) << outcome.out;
            }
            EXPECT_EQ(outcome.err, "");
        }
        const Outcome outcome = run(program, {"--version"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, std::string(program.name) + " " + version + "\n");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(CommandLinesTest, AUsageErrorExits64WithAHintToTheHelp) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        // Starts with a line break because the complaint has its own line. For ostrel-midi the
        // whole text is "ostrel-midi: unrecognised option '--no-such-option'", then "Try
        // 'ostrel-midi --help' for more information."
        const std::string hint =
            "\nTry '" + std::string(program.name) + " --help' for more information.\n";
        const Outcome unknown = run(program, {"--no-such-option"});
        EXPECT_EQ(unknown.status, 64);
        EXPECT_EQ(unknown.err,
                  std::string(program.name) + ": unrecognised option '--no-such-option'" + hint);
        EXPECT_EQ(unknown.out, "");
    }
    const Outcome missingValue = run(programs[1], {"--root"});
    EXPECT_EQ(missingValue.status, 64);
    // Only the ending is compared, which leaves the wording of the complaint itself free.
    EXPECT_TRUE(missingValue.err.ends_with("\nTry 'ostrel-bridge --help' for more information.\n"))
        << missingValue.err;
    const Outcome twoScripts = run(programs[5], {"a.replay", "b.replay"});
    EXPECT_EQ(twoScripts.status, 64) << twoScripts.err;
    // A script named on the command line that cannot be read is the command line's mistake too.
    const Outcome absentScript = run(programs[5], {"absent.replay"});
    EXPECT_EQ(absentScript.status, 64);
    // The message repeats the path as it was typed. It is relative to the working directory, which
    // is the test's own folder, where nothing creates such a file.
    EXPECT_EQ(absentScript.err, "ostrel-replay: cannot read absent.replay\nTry 'ostrel-replay "
                                "--help' for more information.\n");
    // This path exists and can be opened but is no regular file, so it covers a different case
    // from the absent script.
    const Outcome notAFile = run(programs[5], {"/dev/null"});
    EXPECT_EQ(notAFile.status, 64) << notAFile.err;
    const Outcome noCommand = run(programs[4], {});
    EXPECT_EQ(noCommand.status, 64);
    EXPECT_EQ(noCommand.err,
              "ostrel-midi: no command given\nTry 'ostrel-midi --help' for more information.\n");
}

TEST_F(CommandLinesTest, ARootThatIsNoRepositoryIsAnErrorNamingIt) {
    // Nothing creates this folder, while its parent, used for the variable below, does exist. The
    // two lead to different messages.
    const std::string missing = folder.path() + "/nonexistent";
    for (const Program& program : programs) {
        if (std::string_view(program.name) == "ostrel" ||
            std::string_view(program.name) == "ostrel-midi" ||
            std::string_view(program.name) == "ostrel-virtual-touch") {
            continue; // they take no --root
        }
        SCOPED_TRACE(program.name);
        const Outcome named = run(program, {"--root", missing});
        // The status is 1 and not 64 because the command line is well formed; it is the folder it
        // names that is wrong.
        EXPECT_EQ(named.status, 1) << named.out;
        EXPECT_NE(named.err.find("--root " + missing + ": no such folder"), std::string::npos)
            << named.err;
        // The test's folder exists, so the program gets past "no such folder" and fails on the
        // missing profile instead.
        const Outcome variable = run(program, {}, {{"OSTREL_ROOT", folder.path()}});
        EXPECT_EQ(variable.status, 1) << variable.out;
        EXPECT_NE(variable.err.find("OSTREL_ROOT " + folder.path() +
                                    ": the folder holds no hardware/touch-profile.json"),
                  std::string::npos)
            << variable.err;
    }
    // The loop skips ostrel for want of a --root option, but it does read the variable. With no
    // display set, this exact message also shows that the root is checked before a display is
    // needed.
    const Outcome app = run(programs[0], {}, {{"OSTREL_ROOT", missing}});
    EXPECT_EQ(app.status, 1);
    EXPECT_EQ(app.err, "ostrel: OSTREL_ROOT " + missing + ": no such folder\n");
}

} // namespace
} // namespace ostrel
