#include "app/DirectTouchSocket.h"
#include "tests/app/AbstractDatagram.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::testing {
namespace {

// A name of this test process alone, so parallel runs never meet.
std::string uniqueName(const char* what) {
    return std::string("ostrel-test.") + what + "." + std::to_string(::getpid());
}

TEST(DirectTouchSocketTest, DeliversEachDatagramWhole) {
    const std::string name = uniqueName("deliver");
    std::vector<std::vector<std::uint8_t>> received;
    auto socket = DirectTouchSocket::open(name, [&](std::span<const std::uint8_t> bytes) {
        received.emplace_back(bytes.begin(), bytes.end());
    });
    ASSERT_NE(socket, nullptr);
    socket->readPending(); // nothing waiting: returns at once
    const std::vector<std::uint8_t> short24(24, 1), long32(32, 2), huge(200, 3), odd(33, 4);
    for (const auto& bytes : {short24, huge, long32, odd}) {
        ASSERT_TRUE(testing::sendDatagram(name, bytes));
    }
    socket->readPending();
    EXPECT_EQ(received, (std::vector<std::vector<std::uint8_t>>{short24, long32, odd}));
}

TEST(DirectTouchSocketTest, ANameHasOneReceiverAtATime) {
    const std::string name = uniqueName("taken");
    auto first = DirectTouchSocket::open(name, [](std::span<const std::uint8_t>) {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DirectTouchSocket::open(name, [](std::span<const std::uint8_t>) {}), nullptr);
    first.reset();
    EXPECT_NE(DirectTouchSocket::open(name, [](std::span<const std::uint8_t>) {}), nullptr);
    EXPECT_EQ(DirectTouchSocket::open("", [](std::span<const std::uint8_t>) {}), nullptr);
}

// Sends the datagram from a child that has become `uid`; whether the child sent it whole.
bool sendAsUser(uid_t uid, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::setgid(uid) == 0 && ::setuid(uid) == 0 && sendDatagram(name, bytes) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(DirectTouchSocketTest, TheDefaultNameBelongsToThisUser) {
    EXPECT_EQ(DirectTouchSocket::defaultName(),
              "ostrel.direct-touch." + std::to_string(::getuid()));
}

TEST(DirectTouchSocketTest, OnlyThisUsersDatagramsReachTheHandler) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "sending as another user needs root to change user; running as uid "
                     << ::getuid();
    }
    const std::string name = uniqueName("foreign");
    std::vector<std::uint8_t> received;
    std::vector<std::string> logged;
    auto socket = DirectTouchSocket::open(
        name, [&](std::span<const std::uint8_t> bytes) { received.push_back(bytes[0]); },
        [&](const std::string& line) { logged.push_back(line); });
    ASSERT_NE(socket, nullptr);

    // The same touch message, tagged by its first byte, from each sender in turn.
    const struct {
        uid_t sender;
        std::uint8_t tag;
    } cases[] = {{65534, 1}, {::getuid(), 2}, {65534, 3}, {1000, 4}, {::getuid(), 5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(sendAsUser(c.sender, name, std::vector<std::uint8_t>(24, c.tag)))
            << "as uid " << c.sender;
    }
    socket->readPending();
    EXPECT_EQ(received, (std::vector<std::uint8_t>{2, 5}));
    EXPECT_EQ(socket->foreignDropped(), 3);
    // Said once for the first, not once per datagram.
    EXPECT_EQ(logged, (std::vector<std::string>{"Direct touch: dropped 1 message not sent by this "
                                                "user (last from user 65534)"}));
}

TEST(DirectTouchSocketTest, AFloodIsReadABoundedNumberAtATime) {
    const std::string name = uniqueName("flood");
    int received = 0;
    auto socket = DirectTouchSocket::open(name, [&](std::span<const std::uint8_t>) { ++received; });
    ASSERT_NE(socket, nullptr);
    // Within the kernel's default queue of ten datagrams, which a blocking sender waits on.
    const int sent = DirectTouchSocket::readsPerWakeUp + 2;
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(sendDatagram(name, std::vector<std::uint8_t>(24)));
    }
    socket->readPending();
    EXPECT_EQ(received, DirectTouchSocket::readsPerWakeUp);
    socket->readPending(); // the next wake-up takes the rest
    EXPECT_EQ(received, sent);
}

} // namespace
} // namespace ostrel::testing
