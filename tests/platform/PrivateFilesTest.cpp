/*
 * Checks the modes of newly made folders and files, and that a symbolic link is refused. The
 * fixture fixes the process-wide umask for each test and puts the old one back afterwards.
 */
#include "platform/PrivateFiles.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

fs::perms modeOf(const std::string& path) {
    // symlink_status reports on a link itself, not its target.
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// Whatever the umask lets through, what is made is the user's alone.
class PrivateFilesTest : public ::testing::Test {
protected:
    // Under 022 a plain 0777 or 0666 request would come out as 0755 or 0644, so a mode left to the
    // umask would show.
    void SetUp() override { previous = ::umask(022); }
    void TearDown() override { ::umask(previous); }

    mode_t previous = 0;
    testing::TempDirectory dir;
};

TEST_F(PrivateFilesTest, MadeFoldersAndFilesAreTheUsersAloneAndExistingFoldersKeepTheirMode) {
    const std::string open = dir.path() + "/open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    makePrivateFolders(open + "/state/ostrel");
    EXPECT_EQ(modeOf(open), fs::perms(0755));
    EXPECT_EQ(modeOf(open + "/state"), fs::perms(0700));
    EXPECT_EQ(modeOf(open + "/state/ostrel"), fs::perms(0700));

    const std::string file = open + "/state/ostrel/app.log";
    const int fd = openPrivateFile(file, O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(file), fs::perms(0600));
}

TEST_F(PrivateFilesTest, ALinkInTheFilesPlaceIsNotFollowed) {
    const std::string victim = dir.path() + "/victim", link = dir.path() + "/capture.replay";
    // The link dangles: following it with creation allowed would make the victim file, which the
    // last check rules out.
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(openPrivateFile(link, O_WRONLY | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(victim));
}

} // namespace
} // namespace ostrel
