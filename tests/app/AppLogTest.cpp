/*
 * Checks the App's log: the time stamp, the choice of folder, the file permissions and the silence
 * when writing is impossible. The tests write into temporary folders and compare what is on disk,
 * with a clock of their own where the exact text matters.
 */
#include "app/AppLog.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::testing {
namespace {

using namespace std::chrono;

// A missing file reads as empty text, so a line that was never written shows as a mismatch and not
// as an error.
std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(AppLogTest, TimestampsAreUtcToTheSecond) {
    // 2024-05-01 09:03:07.900 UTC
    const auto time = sys_days{year{2024} / 5 / 1} + hours(9) + minutes(3) + milliseconds(7900);
    // 7900 ms is 7.9 s; the fraction is cut off and not rounded, which gives 07.
    EXPECT_EQ(logTimestamp(time), "2024-05-01 09:03:07 +0000");
    EXPECT_EQ(logTimestamp(sys_days{year{1999} / 12 / 31} + hours(23) + minutes(59) + seconds(59)),
              "1999-12-31 23:59:59 +0000");
}

TEST(AppLogTest, AppendsOneLinePerNoteUnderTheRoot) {
    TempDirectory root;
    root.write("out/app.log", "[earlier] kept\n");
    system_clock::time_point now = sys_days{year{2024} / 5 / 1};
    AppLog log(root.path() + "/out", true, [&] { return now; });
    log.note("Displays: none");
    now += seconds(61);
    // Moved away between lines: the next line starts a new file.
    std::filesystem::rename(log.path(), root.path() + "/old.log");
    // A file kept open would follow the rename, and this line would land in old.log.
    log.note("Stopped \u2026");
    EXPECT_EQ(contents(root.path() + "/old.log"),
              "[earlier] kept\n[2024-05-01 00:00:00 +0000] Displays: none\n");
    EXPECT_EQ(contents(log.path()), "[2024-05-01 00:01:01 +0000] Stopped \u2026\n");
}

TEST(AppLogTest, CreatesTheFolderAndWritesNothingWithoutARepository) {
    TempDirectory root;
    // No clock is given, so the check below compares only from the closing bracket on.
    AppLog(root.path() + "/out", true).note("first");
    EXPECT_NE(contents(root.path() + "/out/app.log").find("] first\n"), std::string::npos);
    // What the user did is theirs alone, whatever the umask.
    namespace fs = std::filesystem;
    // The mask drops the set-id and sticky bits, which a new folder can inherit from its parent.
    EXPECT_EQ(fs::status(root.path() + "/out").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(root.path() + "/out/app.log").permissions() & fs::perms::all,
              fs::perms(0600));

    TempDirectory missing;
    // With false for the repository, not even the folder is created.
    AppLog(missing.path() + "/out", false).note("Displays: none");
    EXPECT_TRUE(std::filesystem::is_empty(missing.path()));
}

TEST(AppLogTest, AnUnwritableLogIsSilent) {
    TempDirectory root;
    // A plain file in the folder's place makes creating the folder fail; note must neither throw
    // nor change that file.
    root.write("out", "a file where the folder goes");
    AppLog(root.path() + "/out", true).note("lost");
    EXPECT_EQ(contents(root.path() + "/out"), "a file where the folder goes");
}

TEST(AppLogTest, AnInstalledDataFolderLogsUnderTheUsersStateFolder) {
    ScopedVariable state("XDG_STATE_HOME", "/home/ann/.local/state");
    // The state folder is set here too but not used: the third flag of the root, left out in this
    // call, is what sends the log there.
    EXPECT_EQ(AppLog::folderFor({"/srv/ostrel", true}), "/srv/ostrel/out");
    EXPECT_EQ(AppLog::folderFor({"/usr/share/ostrel", true, true}),
              "/home/ann/.local/state/ostrel");
}

} // namespace
} // namespace ostrel::testing
