#include "runtime/CaptureClock.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A replay fires a delayed effect due at D before any input at D or later; the clock must give
// inputs times that keep the order the runner saw.
TEST(CaptureClock, InputsKeepTheirOrderAgainstDelayedEffects) {
    CaptureClock clock;
    EXPECT_EQ(clock.inputAt(100), 100);
    const std::uint64_t tap = 0;
    clock.scheduled(tap, 60); // due at 160, counted from the input's time
    EXPECT_EQ(clock.inputAt(150), 150);
    // The runner's timer is late: an input at 163 still came before it fired.
    EXPECT_EQ(clock.inputAt(163), 159);
    EXPECT_EQ(clock.inputAt(165), 159);
    clock.fired(tap);
    // After it fired, an input is no earlier than its due time...
    EXPECT_EQ(clock.inputAt(155), 160);
    // ...and what it scheduled counts from its due time, not from when it fired.
    const std::uint64_t next = 1;
    clock.scheduled(next, 60);
    EXPECT_EQ(clock.inputAt(230), 219);
    clock.fired(next);
    EXPECT_EQ(clock.inputAt(300), 300);
}

TEST(CaptureClock, DelaysAreCountedFromTheCapturedTimeAndNeverNegative) {
    CaptureClock clock;
    const std::uint64_t first = 2;
    clock.scheduled(first, 50);       // due at 50
    EXPECT_EQ(clock.inputAt(70), 49); // delayed input, as the replay must see it
    const std::uint64_t second = 3;
    clock.scheduled(second, 10); // due at 59, from the input's captured 49
    const std::uint64_t now = 4;
    clock.scheduled(now, -5); // no sooner than now: due at 49
    clock.fired(now);
    clock.fired(first);
    EXPECT_EQ(clock.inputAt(80), 58);
    clock.fired(second);
    clock.fired(second); // a delay fires once; a second report changes nothing
    EXPECT_EQ(clock.inputAt(81), 81);
}

} // namespace
} // namespace ostrel
