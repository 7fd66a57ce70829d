#include "runtime/BridgeLock.h"

#include "tests/config/TempDirectory.h"
#include "tests/platform/ScopedVariable.h"
#include "tests/runtime/FileContents.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace ostrel {
namespace {

using testing::fileContents;
using testing::ScopedVariable;
using testing::TempDirectory;

// Whether a separate open of the file can take the lock now.
bool lockable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return taken;
}

class BridgeLockTest : public ::testing::Test {
protected:
    TempDirectory dir;
    std::string path = dir.path() + "/state/ostrel/bridge.lock";
    std::string ownPid = std::to_string(::getpid()) + "\n";
};

TEST_F(BridgeLockTest, SecondAcquisitionFailsWhileTheFirstHolds) {
    auto first = BridgeLock::acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().description();
    EXPECT_GE((*first)->fd(), 0);
    EXPECT_EQ((*first)->path(), path);
    EXPECT_EQ(fileContents(path), ownPid); // folders made on the way

    auto second = BridgeLock::acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), LockError::held(path));
    EXPECT_EQ(second.error().description(),
              "another Ostrel bridge or app is already running (lock " + path + ")");

    // The failed attempt left the holder's lock and file alone.
    EXPECT_FALSE(lockable(path));
    EXPECT_EQ(fileContents(path), ownPid);
    EXPECT_FALSE(BridgeLock::acquire(path).has_value());
}

TEST_F(BridgeLockTest, ReleaseFreesTheLockAndKeepsTheFile) {
    dir.write("state/ostrel/bridge.lock", "99999999 stale and longer than a pid\n");
    auto first = BridgeLock::acquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fileContents(path), ownPid); // truncated before writing

    (*first)->release();
    EXPECT_EQ((*first)->fd(), -1);
    (*first)->release(); // harmless when repeated
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(lockable(path));

    {
        auto again = BridgeLock::acquire(path);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(fileContents(path), ownPid);
        EXPECT_FALSE(lockable(path));
    } // dropping the lock releases it
    EXPECT_TRUE(lockable(path));
    EXPECT_TRUE(BridgeLock::acquire(path).has_value());
}

TEST_F(BridgeLockTest, UnopenablePathIsAnIoError) {
    const std::string blocker = dir.write("plain-file", "not a folder");
    const std::string inside = blocker + "/bridge.lock";
    auto lock = BridgeLock::acquire(inside);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(),
              LockError::io("cannot open lock file " + inside + ": " + std::strerror(ENOTDIR)));
    EXPECT_EQ(lock.error().description(),
              "cannot open lock file " + inside + ": " + std::strerror(ENOTDIR));
}

TEST_F(BridgeLockTest, DefaultPathIsUnderTheUserStateFolder) {
    ScopedVariable home("HOME", dir.path() + "/home");
    {
        ScopedVariable state("XDG_STATE_HOME", dir.path() + "/xdg");
        EXPECT_EQ(BridgeLock::defaultPath(), dir.path() + "/xdg/ostrel/bridge.lock");

        auto lock = BridgeLock::acquire();
        ASSERT_TRUE(lock.has_value()) << lock.error().description();
        EXPECT_EQ((*lock)->path(), dir.path() + "/xdg/ostrel/bridge.lock");
        EXPECT_EQ(fileContents((*lock)->path()), ownPid);
    }
    for (std::optional<std::string> ignored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/state")}) {
        ScopedVariable state("XDG_STATE_HOME", ignored);
        EXPECT_EQ(BridgeLock::defaultPath(), dir.path() + "/home/.local/state/ostrel/bridge.lock")
            << ignored.value_or("(unset)");
    }
}

TEST_F(BridgeLockTest, WithoutHomeTheDefaultPathUsesThePasswordDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr) {
        GTEST_SKIP() << "this user has no password database entry";
    }
    const std::string expected = std::string(user->pw_dir) + "/.local/state/ostrel/bridge.lock";
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedVariable variable("HOME", home);
        EXPECT_EQ(BridgeLock::defaultPath(), expected);
    }
}

} // namespace
} // namespace ostrel
