#include "platform/BurstLimit.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A burst in each window; what is left out is counted once, by the first message of the next
// window that comes, however long after.
TEST(BurstLimit, ShowsABurstAWindowAndCountsTheRestOnce) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    BurstLimit limit({2, 10s}, start);
    const auto admit = [&limit, start](std::chrono::milliseconds at) {
        const auto verdict = limit.admit(start + at);
        return std::pair{verdict.shown, verdict.leftOut};
    };
    EXPECT_EQ(admit(0ms), std::pair(true, 0));
    EXPECT_EQ(admit(1ms), std::pair(true, 0));
    EXPECT_EQ(admit(2ms), std::pair(false, 0));
    EXPECT_EQ(admit(9999ms), std::pair(false, 0));
    EXPECT_EQ(admit(10000ms), std::pair(true, 2)) << "a new window opens at its length";
    EXPECT_EQ(admit(10001ms), std::pair(true, 0));
    EXPECT_EQ(admit(60000ms), std::pair(true, 0)) << "nothing was left out of that window";
}

} // namespace
} // namespace ostrel
