/*
 * Checks how OwnerCheck builds its lists of conflicting programs, matches hand-made process
 * records against them, and finds real running programs. The fixture points XDG_CONFIG_HOME at a
 * folder of its own, so the user's settings cannot change a result, and settings written in the
 * middle of a test count from the next OwnerCheck call. The live tests install one probe program
 * under names built from this process's ID, start it, and look for those names in liveProcesses()
 * or check().
 */
#include "runtime/OwnerCheck.h"

#include "platform/ChildProcess.h"

#include "tests/runtime/FileContents.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

namespace ostrel {
namespace {

using testing::fileContents;
using testing::ScopedVariable;
using testing::TempDirectory;
using Processes = std::vector<RunningProcess>;
using Lines = std::vector<std::string>;

// A record as the live list gives it: no bundle identifier at all, which is different from
// application("", name), where one is present but empty.
RunningProcess process(std::string name) {
    return {std::nullopt, std::move(name)};
}
RunningProcess application(std::string bundleID, std::string name) {
    return {std::move(bundleID), std::move(name)};
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Settings come from a folder of the test's own, empty unless a test writes them.
class OwnerCheckTest : public ::testing::Test {
protected:
    TempDirectory dir;
    // Declared after dir because its value is built from dir.path().
    ScopedVariable config{"XDG_CONFIG_HOME", dir.path() + "/config"};

    void writeSettings(const std::string& json) { dir.write("config/ostrel/settings.json", json); }

    // The probe program under another file name, in this test's folder.
    std::string installProbe(const std::string& name) {
        const std::string target = dir.path() + "/bin/" + name;
        std::filesystem::create_directories(dir.path() + "/bin");
        std::error_code error;
        // A hard link rather than a symbolic one: /proc/<pid>/exe gives the resolved path, so a
        // symbolic link would show the probe's original name instead of the chosen one.
        std::filesystem::create_hard_link(OSTREL_OWNER_CHECK_PROBE, target, error);
        // Hard links cannot cross file systems, so a copy stands in when the temporary folder is
        // on another one. The error_code overload above keeps that failure from throwing.
        if (error) {
            std::filesystem::copy_file(OSTREL_OWNER_CHECK_PROBE, target);
        }
        return target;
    }
};

TEST_F(OwnerCheckTest, FixedEntriesWithTheMakersProgramsFromTheSettings) {
    // Without a settings file, the entries the settings would fill still keep their places, so the
    // fixed ones do not move.
    EXPECT_EQ(OwnerCheck::bundleIDs(),
              (Lines{"", "", "com.elf-audio.koala-mac", "com.akaipro.mpc"}));
    EXPECT_EQ(OwnerCheck::executableNames(),
              (Lines{"MPC Touch", "", "koala", "MPC", "MPCHeadless"}));

    // The plugin's identifier fills index 0 and the app's index 1 of the bundle list. The
    // executable fills index 1 of the names.
    writeSettings(
        R"({"ownerPluginBundleID": "com.maker.plugin", "ownerAppBundleID": "com.maker.app",
                      "ownerAppExecutable": "Touch App"})");
    EXPECT_EQ(OwnerCheck::bundleIDs(), (Lines{"com.maker.plugin", "com.maker.app",
                                              "com.elf-audio.koala-mac", "com.akaipro.mpc"}));
    EXPECT_EQ(OwnerCheck::executableNames(),
              (Lines{"MPC Touch", "Touch App", "koala", "MPC", "MPCHeadless"}));

    // A value of the wrong type, here a number and an array, counts as unset. It is neither
    // converted to text nor searched for a string.
    writeSettings(R"({"ownerAppBundleID": 7, "ownerAppExecutable": ["Touch App"]})");
    EXPECT_EQ(OwnerCheck::bundleIDs()[1], "");
    EXPECT_EQ(OwnerCheck::executableNames()[1], "");
}

TEST_F(OwnerCheckTest, Conflicts) {
    struct Case {
        const char* what;
        Processes processes;
        Lines conflicts;
    };
    // Sorting goes by character code. In the duplicates case five records give four lines, because
    // the second koala is dropped. "MPC Touch" precedes "MPCHeadless" since a space sorts before
    // H, and "koala" comes last since capitals sort before small letters.
    const Case cases[] = {
        {"nothing conflicting", {process("bash"), application("org.other", "Other")}, {}},
        {"no processes", {}, {}},
        {"a plain process by name", {process("MPC")}, {"MPC (process)"}},
        {"names compare exactly", {process("mpc"), process("MPC "), process("Koala")}, {}},
        {"an application and its process both survive",
         {application("com.akaipro.mpc", "MPC"), process("MPC")},
         {"MPC (com.akaipro.mpc)", "MPC (process)"}},
        {"a bundle identifier not listed falls back to the name",
         {application("org.other", "MPCHeadless")},
         {"MPCHeadless (process)"}},
        {"duplicates removed, the rest sorted",
         {process("koala"), process("MPC Touch"), process("koala"),
          application("com.elf-audio.koala-mac", "Koala"), process("MPCHeadless")},
         {"Koala (com.elf-audio.koala-mac)", "MPC Touch (process)", "MPCHeadless (process)",
          "koala (process)"}},
        {"unset settings match nothing",
         {process(""), application("", ""), application("", "x")},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnerCheck::conflicts(c.processes), c.conflicts) << c.what;
    }
}

TEST_F(OwnerCheckTest, SettingsNameFurtherConflictingPrograms) {
    writeSettings(
        R"({"ownerPluginBundleID": "com.maker.plugin", "ownerAppBundleID": "com.maker.app",
                      "ownerAppExecutable": "Touch App"})");
    EXPECT_EQ(OwnerCheck::conflicts({process("Touch App")}), Lines{"Touch App (process)"});
    EXPECT_EQ(OwnerCheck::conflicts({application("com.maker.app", "Touch App")}),
              Lines{"Touch App (com.maker.app)"});
    // The bundle identifier alone is enough for a match. The line is the record's name followed by
    // the identifier in brackets, so an empty name leaves only the leading space.
    EXPECT_EQ(OwnerCheck::conflicts({application("com.maker.plugin", "")}),
              Lines{" (com.maker.plugin)"});
    EXPECT_EQ(OwnerCheck::conflicts({process(""), application("", "")}), Lines{});

    // Settings present but empty act like missing ones: they match no empty name, and "Touch App"
    // from the earlier settings no longer conflicts.
    writeSettings(
        R"({"ownerPluginBundleID": "", "ownerAppBundleID": "", "ownerAppExecutable": ""})");
    EXPECT_EQ(OwnerCheck::conflicts({process(""), application("", ""), process("Touch App")}),
              Lines{});
}

// The process list is read from /proc: programs of the machine show up under their file names,
// the calling program never does. The probes get names of this test's own, so no other test
// running on the machine meanwhile sees a conflict.
TEST_F(OwnerCheckTest, LiveProcessesListOthersButNeverTheCaller) {
    const std::string prefix = "ostrel-probe-" + std::to_string(::getpid());
    const std::string lister = prefix + "-lister";
    const std::string sibling = prefix + "-sibling";

    // The list below is taken once, without polling, so this relies on the child already running
    // the probe when spawn returns.
    auto waiting = ChildProcess::spawn({.argv = {installProbe(sibling), "wait"},
                                        .environment = {},
                                        .stdoutPath = {},
                                        .stderrPath = {}});
    ASSERT_TRUE(waiting.has_value()) << waiting.error();
    // Deleting the program file leaves the running process named as before.
    std::filesystem::remove(dir.path() + "/bin/" + sibling);
    const Processes seen = OwnerCheck::liveProcesses();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const RunningProcess& p) {
        return p.name == sibling && !p.bundleID;
    }));
    // Linux appends " (deleted)" to the /proc/<pid>/exe target of a removed file, so the listing
    // has to strip it. No record from /proc carries a bundle identifier.
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const RunningProcess& p) {
        return p.bundleID.has_value() || p.name.ends_with(" (deleted)");
    }));

    const std::string listing = dir.path() + "/listing.txt";
    // Here the lister is the caller, so its own name must be missing from its output while the
    // sibling, still waiting, must be there.
    auto listed = ChildProcess::spawn({.argv = {installProbe(lister)},
                                       .environment = {},
                                       .stdoutPath = listing,
                                       .stderrPath = {}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->wait(std::chrono::seconds(10)), 0);
    Lines names;
    std::istringstream output(fileContents(listing));
    for (std::string line; std::getline(output, line);) {
        names.push_back(line);
    }
    EXPECT_TRUE(contains(names, sibling));
    EXPECT_FALSE(contains(names, lister));
}

// Under Wine, /proc/<pid>/exe names Wine's loader: the Windows program is known by its command
// name and its first argument, a Windows path.
TEST_F(OwnerCheckTest, AProgramUnderWineIsKnownByItsCommandNameAndFirstArgument) {
    struct Case {
        const char* name;
        const char* command;
        const char* firstArgument;
        Lines aliases;
    };
    // The command name is tried first, then the last part of the first argument after a slash or
    // backslash, each without .exe in either case. MPCHeadless.exe with /opt/akai/koala.exe gives
    // both names, and MPC.exe twice gives MPC once. What equals the process name is left out, so
    // bash yields nothing.
    const Case cases[] = {
        {"wine64-preloader", "MPC.exe", R"(C:\Program Files\Akai\MPC\MPC.exe)", {"MPC"}},
        {"wine-preloader", "MPC Touch.EXE", R"(Z:\opt\MPC Touch.EXE)", {"MPC Touch"}},
        {"wine64-preloader", "MPCHeadless.exe", "/opt/akai/koala.exe", {"MPCHeadless", "koala"}},
        {"python3.11", "koala", "/usr/bin/python3", {"koala", "python3"}},
        {"bash", "bash", "/bin/bash", {}},
        {"x", "", "", {}},
        {"MPC.exe", "MPC.exe", "MPC.exe", {"MPC"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnerCheck::aliases(c.name, c.command, c.firstArgument), c.aliases) << c.command;
    }
    // The first record is reported under the alias that matched, not under the loader's name. The
    // second shows that aliases compare exactly too: "mpc" is not "MPC".
    EXPECT_EQ(OwnerCheck::conflicts({{std::nullopt, "wine64-preloader", {"MPCHeadless", "x"}},
                                     {std::nullopt, "wine64-preloader", {"mpc"}}}),
              Lines{"MPCHeadless (process)"});

    // Live: a program whose first argument is a Windows path naming the maker's app.
    const std::string name = "ostrel-probe-" + std::to_string(::getpid()) + "-wine";
    writeSettings(R"({"ownerAppExecutable": ")" + name + R"("})");
    // The file name ends in -l, not -wine, so the program's own name cannot produce the match.
    const std::string program = installProbe("ostrel-probe-" + std::to_string(::getpid()) + "-l");
    // In bash, exec -a sets argv[0], which is the first argument meant here. The single quotes
    // keep the backslashes, so the program sees C:\Akai\<name>.exe, which reduces to the name in
    // the settings.
    auto app = ChildProcess::spawn(
        {.argv = {"/bin/bash", "-c", "exec -a 'C:\\Akai\\" + name + ".exe' " + program + " wait"},
         .environment = {},
         .stdoutPath = {},
         .stderrPath = {}});
    ASSERT_TRUE(app.has_value()) << app.error();
    // The shell replaces itself with the program shortly after it starts.
    bool seen = false;
    // Until the exec happens the process is still bash, so a single look could come too early. 100
    // tries 50 ms apart allow about five seconds.
    for (int tries = 0; tries < 100 && !seen; ++tries) {
        seen = contains(OwnerCheck::check(), name + " (process)");
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(seen);
}

// A settings file naming the maker's app makes a running program of that name a conflict.
TEST_F(OwnerCheckTest, ARunningProgramNamedInTheSettingsConflicts) {
    const std::string name = "ostrel-probe-" + std::to_string(::getpid()) + "-app";
    writeSettings(R"({"ownerAppExecutable": ")" + name + R"("})");
    const std::string program = installProbe(name);
    // Naming a program in the settings, or having its file on disk, is not a conflict until it
    // runs.
    EXPECT_FALSE(contains(OwnerCheck::check(), name + " (process)"));
    auto app = ChildProcess::spawn(
        {.argv = {program, "wait"}, .environment = {}, .stdoutPath = {}, .stderrPath = {}});
    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_TRUE(contains(OwnerCheck::check(), name + " (process)"));
}

} // namespace
} // namespace ostrel
