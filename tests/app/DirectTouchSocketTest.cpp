#include "app/DirectTouchSocket.h"
#include "tests/app/AbstractDatagram.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace ostrel::testing
