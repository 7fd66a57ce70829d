/*
 * Checks the bounded queue between a packet source and a slow listener: push() discards the oldest
 * packet when the queue is full, and take() returns packets in order, then null.
 */
#include "sim/emulator/AudioBacklog.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

AudioBacklog::Packet packetOf(std::uint8_t value) {
    return std::make_shared<const Bytes>(Bytes{value});
}

// Empties the backlog until take() returns null. Each packet needs at least one byte, because
// front() is read.
std::vector<std::uint8_t> drain(AudioBacklog& backlog) {
    std::vector<std::uint8_t> values;
    while (auto packet = backlog.take()) {
        values.push_back(packet->front());
    }
    return values;
}

TEST(AudioBacklog, ASlowListenerLosesTheOldestPacketsNotMemory) {
    AudioBacklog backlog(3);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        backlog.push(packetOf(i));
    }
    EXPECT_EQ(backlog.size(), 3u);
    EXPECT_EQ(backlog.dropped(), 2u);
    // Five pushes into three places discard 1 and 2.
    EXPECT_EQ(drain(backlog), (std::vector<std::uint8_t>{3, 4, 5}));
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.take(), nullptr);

    // A listener that keeps up loses nothing.
    backlog.push(packetOf(6));
    EXPECT_EQ(drain(backlog), std::vector<std::uint8_t>{6});
    backlog.push(packetOf(7));
    EXPECT_EQ(drain(backlog), std::vector<std::uint8_t>{7});
    // The count of dropped packets is a running total that draining does not reset.
    EXPECT_EQ(backlog.dropped(), 2u);
}

TEST(AudioBacklog, AZeroCapacityStillKeepsTheNewestPacket) {
    // Zero behaves like a capacity of one.
    AudioBacklog backlog(0);
    backlog.push(packetOf(1));
    backlog.push(packetOf(2));
    EXPECT_EQ(backlog.dropped(), 1u);
    EXPECT_EQ(drain(backlog), std::vector<std::uint8_t>{2});
}

} // namespace
} // namespace ostrel
