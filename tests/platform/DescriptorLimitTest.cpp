#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace ostrel {
namespace {

TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 64) {
        GTEST_SKIP() << "the hard descriptor limit here (" << original.rlim_max
                     << ") leaves no finite room to raise into";
    }
    // Lowering the soft limit can be undone; the hard one is left alone.
    rlimit lowered = original;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::uint64_t raised = raiseDescriptorLimit();
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(now.rlim_max, original.rlim_max);
    EXPECT_EQ(raised, now.rlim_cur);
    // Raising what is already at the hard limit changes nothing.
    EXPECT_EQ(raiseDescriptorLimit(), raised);

    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
}

} // namespace
} // namespace ostrel
