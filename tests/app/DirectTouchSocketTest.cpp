/*
 * Checks the local datagram socket that takes touch messages: what it delivers, who may hold a
 * name, which folders and senders it refuses, and how much it reads at once. Each test opens a
 * socket under a temporary runtime folder, queues datagrams from this process or a forked child,
 * then calls readPending(), which hands them to the handler before it returns. Refusals come back
 * as a null socket, explained by a logged line unless the name is merely taken. Two tests need
 * root, since they act as or for another user.
 */
#include "app/DirectTouchSocket.h"
#include "tests/app/TouchDatagram.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::testing {
namespace {

// The sockets go to a runtime folder of the test's own.
class DirectTouchSocketTest : public ::testing::Test {
protected:
    // Declared before the variable that is built from its path. Members are built in this order
    // and destroyed in reverse, so the folder also outlasts the setting that names it.
    TempDirectory dir;
    ScopedVariable runtime{"XDG_RUNTIME_DIR", dir.path() + "/run"};
    std::vector<std::string> logged;

    // For tests about opening alone: datagrams are thrown away, while the reasons for a refusal
    // are kept in `logged`.
    std::unique_ptr<DirectTouchSocket> open(const std::string& name) {
        return DirectTouchSocket::open(
            name, [](std::span<const std::uint8_t>) {},
            [this](const std::string& line) { logged.push_back(line); });
    }
    std::string socketPath(const std::string& name) const {
        return dir.path() + "/run/ostrel/" + name;
    }
};

TEST_F(DirectTouchSocketTest, DeliversEachDatagramWhole) {
    std::vector<std::vector<std::uint8_t>> received;
    auto socket = DirectTouchSocket::open("deliver", [&](std::span<const std::uint8_t> bytes) {
        received.emplace_back(bytes.begin(), bytes.end());
    });
    ASSERT_NE(socket, nullptr);
    socket->readPending(); // nothing waiting: returns at once
    // The 200-byte datagram is dropped whole, not cut short and passed on. The one of 33 bytes
    // still arrives, so a datagram is dropped here for being too long, not for being neither 24
    // nor 32.
    const std::vector<std::uint8_t> short24(24, 1), long32(32, 2), huge(200, 3), odd(33, 4);
    for (const auto& bytes : {short24, huge, long32, odd}) {
        ASSERT_TRUE(sendDatagram("deliver", bytes));
    }
    socket->readPending();
    EXPECT_EQ(received, (std::vector<std::vector<std::uint8_t>>{short24, long32, odd}));
}

TEST_F(DirectTouchSocketTest, ANameHasOneReceiverAtATimeAndWhatADeadOneLeftIsReplaced) {
    auto first = open("taken");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open("taken"), nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{}) << "another receiver is not a fault to explain";
    // The name has to be free before the next part can bind its own socket at the same path.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(socketPath("taken"))) << "closing removes the socket";

    // A receiver that died leaves its socket file behind, bound to no one.
    const int dead = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath("taken").c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    auto next = open("taken");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(sendDatagram("taken", std::vector<std::uint8_t>(24)));
}

// Where the socket is and what it refuses to listen in.
TEST_F(DirectTouchSocketTest, ItListensOnlyInAPrivateFolderOfThisUser) {
    // The socket is closed again at the end of this statement, but the folder it made stays for
    // the checks below.
    ASSERT_NE(open(DirectTouchSocket::defaultName), nullptr);
    EXPECT_EQ(DirectTouchSocket::folder(), dir.path() + "/run/ostrel");
    struct stat status{};
    ASSERT_EQ(::stat(DirectTouchSocket::folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    {
        // With no runtime folder set, the sockets go below the state folder. The scope ends before
        // the cases, which need the first setting back.
        ScopedVariable unset{"XDG_RUNTIME_DIR", std::nullopt};
        ScopedVariable state{"XDG_STATE_HOME", dir.path() + "/state"};
        EXPECT_EQ(DirectTouchSocket::folder(), dir.path() + "/state/ostrel/run");
    }

    const std::string folder = dir.path() + "/run/ostrel";
    // The cases share one folder and run in this order. The last two replace the folder itself, so
    // they come after those that need it whole; each `make` first removes what the one before
    // left.
    const struct Case {
        const char* what;
        std::string name;
        std::function<void()> make;
        std::string error; // empty: it listens
        std::function<void()> check = [] {};
    } cases[] = {
        {"a name with a slash", "../elsewhere", [] {},
         "Direct touch: cannot listen: the name \"../elsewhere\" is not a file name"},
        {"an empty name", "", [] {}, "Direct touch: cannot listen: the name \"\" is not a file name"},
        {"a file where the socket goes", "file", [&] { dir.write("run/ostrel/file", "mine"); },
         "Direct touch: cannot listen: " + folder + "/file is not a socket",
         [&] { EXPECT_EQ(fileContents(folder + "/file"), "mine") << "the file is left as it was"; }},
        {"a folder of ours others may enter", "wide",
         [&] { ASSERT_EQ(::chmod(folder.c_str(), 0755), 0); }, ""},
        {"a file where the folder goes", "any",
         [&] {
             std::filesystem::remove_all(folder);
             dir.write("run/ostrel", "");
         },
         "Direct touch: cannot listen: " + folder + " is not a folder"},
        {"a link to a folder", "any",
         [&] {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory(dir.path() + "/elsewhere");
             // Something that follows links would see an ordinary folder here. The link itself
             // must be looked at, or the socket would land wherever it points.
             std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", folder);
         },
         "Direct touch: cannot listen: " + folder + " is not a folder"},
    };
    for (const Case& c : cases) {
        // Each case is compared with the full list of lines, so the previous case's line must go.
        logged.clear();
        c.make();
        auto socket = open(c.name);
        if (c.error.empty()) {
            EXPECT_NE(socket, nullptr) << c.what << ": " << ::testing::PrintToString(logged);
            // The folder was opened up to 0755 just before; opening the socket has to bring it
            // back to 0700 rather than refuse it.
            ASSERT_EQ(::stat(folder.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u) << c.what;
        } else {
            EXPECT_EQ(socket, nullptr) << c.what;
            EXPECT_EQ(logged, std::vector<std::string>{c.error}) << c.what;
        }
        c.check();
    }
}

// Sends the datagram from a child that has become `uid`; whether the child sent it whole. With
// `connectFirst` the child connects while still this user, so only the credentials differ.
bool sendAsUser(uid_t uid, const std::string& name, const std::vector<std::uint8_t>& bytes,
                bool connectFirst) {
    // Root that has become another user cannot turn back, so the change is made in a child and the
    // test itself stays root.
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string path = DirectTouchSocket::folder() + "/" + name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const auto connect = [&] {
            return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        };
        const bool connected = connectFirst && connect();
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        const bool became = ::setgid(uid) == 0 && ::setuid(uid) == 0;
        // Without `connectFirst` the connection is tried only now, as the other user, and has to
        // pass the folder's permissions. A connection made earlier needs no such passage.
        const bool sent = became && (connected || (!connectFirst && connect())) &&
                          ::send(fd, bytes.data(), bytes.size(), 0) ==
                              static_cast<ssize_t>(bytes.size());
        ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a nonzero exit all count as not sent.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(DirectTouchSocketTest, AnotherUserCannotReachItAndOnlyThisUsersDatagramsReachTheHandler) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "sending as another user needs root to change user; running as uid "
                     << ::getuid();
    }
    std::vector<std::uint8_t> received;
    auto socket = DirectTouchSocket::open(
        "foreign", [&](std::span<const std::uint8_t> bytes) { received.push_back(bytes[0]); },
        [&](const std::string& line) { logged.push_back(line); });
    ASSERT_NE(socket, nullptr);

    // The folder keeps other accounts out.
    EXPECT_FALSE(sendAsUser(65534, "foreign", std::vector<std::uint8_t>(24, 9), false));
    // What gets in by a descriptor another user was handed is told by its credentials: the
    // same touch message, tagged by its first byte, from each sender in turn.
    const struct {
        uid_t sender;
        std::uint8_t tag;
    } cases[] = {{65534, 1}, {::getuid(), 2}, {65534, 3}, {1000, 4}, {::getuid(), 5}};
    // The sends must succeed even for the foreign users; otherwise an empty result would prove
    // nothing about the socket's own check.
    for (const auto& c : cases) {
        ASSERT_TRUE(sendAsUser(c.sender, "foreign", std::vector<std::uint8_t>(24, c.tag), true))
            << "as uid " << c.sender;
    }
    // Every sender has exited and been waited for by now, so its user can be told only from what
    // came with the datagram.
    socket->readPending();
    // Of the tags 1 to 5, this user sent 2 and 5. The other three are counted as dropped.
    EXPECT_EQ(received, (std::vector<std::uint8_t>{2, 5}));
    EXPECT_EQ(socket->foreignDropped(), 3);
    // Said once for the first, not once per datagram.
    EXPECT_EQ(logged, (std::vector<std::string>{"Direct touch: dropped 1 message not sent by this "
                                                "user (last from user 65534)"}));
}

TEST_F(DirectTouchSocketTest, AnotherUsersFolderIsRefused) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "a folder of another user needs root to make; running as uid "
                     << ::getuid();
    }
    const std::string folder = dir.path() + "/run/ostrel";
    std::filesystem::create_directories(folder);
    // Root could still write in this folder, so what stops the opening is the check of the owner,
    // not a lack of permission.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(open("planted"), nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Direct touch: cannot listen: " + folder +
                                               " belongs to user 65534"});
    // The refusal comes before anything is created in the folder, the lock file included.
    EXPECT_FALSE(std::filesystem::exists(folder + "/planted.lock"));
}

TEST_F(DirectTouchSocketTest, AFloodIsReadABoundedNumberAtATime) {
    int received = 0;
    auto socket = DirectTouchSocket::open("flood", [&](std::span<const std::uint8_t>) { ++received; });
    ASSERT_NE(socket, nullptr);
    // Within the kernel's default queue of ten datagrams, which a blocking sender waits on.
    const int sent = DirectTouchSocket::readsPerWakeUp + 2;
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(sendDatagram("flood", std::vector<std::uint8_t>(24)));
    }
    socket->readPending();
    // The call stops at its limit though two datagrams still wait, and loses neither of them.
    EXPECT_EQ(received, DirectTouchSocket::readsPerWakeUp);
    socket->readPending(); // the next wake-up takes the rest
    EXPECT_EQ(received, sent);
}

} // namespace
} // namespace ostrel::testing
