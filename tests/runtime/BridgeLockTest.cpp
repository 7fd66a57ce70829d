#include "runtime/BridgeLock.h"

#include "tests/runtime/FileContents.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>

namespace ostrel {
namespace {

using testing::fileContents;
using testing::ScopedVariable;
using testing::TempDirectory;

// Whether a separate open of the file can take the lock now.
bool lockable(const std::string& path) {
    // An flock lock belongs to the open file description, so a second open conflicts with the
    // first even within one process. Without O_CREAT a missing file counts as not lockable and is
    // not created by the check.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // LOCK_NB makes a held lock fail at once instead of blocking the test.
    bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also gives up the lock if it was just taken, so the check leaves nothing held.
    if (fd >= 0) {
        ::close(fd);
    }
    return taken;
}

class BridgeLockTest : public ::testing::Test {
protected:
    // Declared first, because path is built from it.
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

    // Refused although the same process holds the lock, so two bridges within one process exclude
    // each other too.
    auto second = BridgeLock::acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), LockError::held(path));
    EXPECT_EQ(second.error().description(),
              "another Ostrel bridge or app is already running (lock " + path + ")");

    // The failed attempt left the holder's lock and file alone.
    EXPECT_FALSE(lockable(path));
    // The process id may be written only once the lock is held; a loser that truncated the file
    // first would wipe the holder's entry.
    EXPECT_EQ(fileContents(path), ownPid);
    EXPECT_FALSE(BridgeLock::acquire(path).has_value());
}

TEST_F(BridgeLockTest, ReleaseFreesTheLockAndKeepsTheFile) {
    // Longer than a process id on purpose: written over without truncation, the old tail would
    // remain after the new line.
    dir.write("state/ostrel/bridge.lock", "99999999 stale and longer than a pid\n");
    auto first = BridgeLock::acquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fileContents(path), ownPid); // truncated before writing

    (*first)->release();
    EXPECT_EQ((*first)->fd(), -1);
    (*first)->release(); // harmless when repeated
    // The file stays because removing it could let one process hold the lock on the deleted file
    // while another locks a new file of the same name.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(lockable(path));

    {
        auto again = BridgeLock::acquire(path);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(fileContents(path), ownPid);
        EXPECT_FALSE(lockable(path));
    } // dropping the lock releases it
    EXPECT_TRUE(lockable(path));
    // The returned lock is a temporary and is released at the end of this statement.
    EXPECT_TRUE(BridgeLock::acquire(path).has_value());
}

TEST_F(BridgeLockTest, UnopenablePathIsAnIoError) {
    // A plain file used as a folder gives ENOTDIR, for root as well, whereas a permission error
    // would not stop root.
    const std::string blocker = dir.write("plain-file", "not a folder");
    const std::string inside = blocker + "/bridge.lock";
    auto lock = BridgeLock::acquire(inside);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(),
              LockError::io("cannot open lock file " + inside + ": " + std::strerror(ENOTDIR)));
    EXPECT_EQ(lock.error().description(),
              "cannot open lock file " + inside + ": " + std::strerror(ENOTDIR));
}

TEST_F(BridgeLockTest, OnlyARegularFileOfThisUserIsTakenAndNothingElseIsWritten) {
    const bool root = ::geteuid() == 0;
    // Target of the planted link; its contents show at the end whether anything was written
    // through it.
    const std::string victim = dir.write("victim", "precious\n");
    const std::string prefix = "cannot open lock file " + path + ": ";
    // What is put in the lock file's place before the bridge starts, and what acquiring says.
    const struct {
        const char* what;
        std::function<void()> plant;
        std::optional<std::string> error; // absent: the lock is taken
        bool needsRoot = false;
    } cases[] = {
        {"nothing", [] {}, std::nullopt},
        {"a file of this user's", [&] { dir.write("state/ostrel/bridge.lock", "4711\n"); },
         std::nullopt},
        {"a symbolic link to a file", [&] { std::filesystem::create_symlink(victim, path); },
         prefix + "it is a symbolic link, which is not followed"},
        {"a symbolic link to where none is yet",
         [&] { std::filesystem::create_symlink(dir.path() + "/planted", path); },
         prefix + "it is a symbolic link, which is not followed"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         prefix + "it is not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(path); },
         prefix + std::strerror(EISDIR)},
        {"a file of another user's",
         [&] {
             // Has the same contents as the accepted case above, so only the owner can explain the
             // refusal.
             dir.write("state/ostrel/bridge.lock", "4711\n");
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         prefix + "it belongs to user 65534, not to this user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "skipped the case of " << c.what << ": giving a file away needs root\n";
            continue;
        }
        // The parent folder has to exist before planting, since neither a link, a FIFO nor a
        // directory creates its own parents.
        std::filesystem::create_directories(dir.path() + "/state/ostrel");
        c.plant();
        auto lock = BridgeLock::acquire(path);
        if (!c.error) {
            ASSERT_TRUE(lock.has_value()) << lock.error().description();
            EXPECT_EQ(fileContents(path), ownPid);
        } else {
            ASSERT_FALSE(lock.has_value());
            EXPECT_EQ(lock.error(), LockError::io(*c.error));
            // Opening a dangling link with O_CREAT would create its target, so the target's
            // absence shows that the link was not followed.
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "/planted"));
        }
        // Clears the place for the next case. remove_all deletes a symbolic link itself and leaves
        // its target, so the victim survives until the final check.
        std::filesystem::remove_all(path);
    }
    EXPECT_EQ(fileContents(victim), "precious\n");
}

TEST_F(BridgeLockTest, MadeFoldersAreThisUsersAloneAndExistingOnesKeepTheirMode) {
    ASSERT_TRUE(BridgeLock::acquire(path).has_value());
    for (const char* made : {"/state", "/state/ostrel"}) {
        // Exactly 0700 is expected, for the intermediate folder as well as the last one.
        EXPECT_EQ(std::filesystem::status(dir.path() + made).permissions(),
                  std::filesystem::perms::owner_all)
            << made;
    }
    const std::string open = dir.path() + "/open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(BridgeLock::acquire(open + "/bridge.lock").has_value());
    // The mask keeps the nine permission bits and drops others, such as a set-group-ID bit
    // inherited from the parent folder.
    EXPECT_EQ(std::filesystem::status(open).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
}

TEST_F(BridgeLockTest, DefaultPathIsUnderTheUserStateFolder) {
    ScopedVariable home("HOME", dir.path() + "/home");
    {
        ScopedVariable state("XDG_STATE_HOME", dir.path() + "/xdg");
        EXPECT_EQ(BridgeLock::defaultPath(), dir.path() + "/xdg/ostrel/bridge.lock");

        // Without an argument the lock goes to the default path, so this must run while
        // XDG_STATE_HOME points into the temporary folder.
        auto lock = BridgeLock::acquire();
        ASSERT_TRUE(lock.has_value()) << lock.error().description();
        EXPECT_EQ((*lock)->path(), dir.path() + "/xdg/ostrel/bridge.lock");
        EXPECT_EQ(fileContents((*lock)->path()), ownPid);
    }
    // Only an absolute XDG_STATE_HOME counts; for the others the path falls back to .local/state
    // under HOME.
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
    // Copied into a string at once, because getpwuid returns static storage that a later lookup
    // may overwrite.
    const std::string expected = std::string(user->pw_dir) + "/.local/state/ostrel/bridge.lock";
    // Must be unset, or an absolute value from the environment would be used before the home
    // folder matters.
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedVariable variable("HOME", home);
        EXPECT_EQ(BridgeLock::defaultPath(), expected);
    }
}

} // namespace
} // namespace ostrel
