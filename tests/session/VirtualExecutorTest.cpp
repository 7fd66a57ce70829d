/*
 * Checks that effects run by due time, those due together in the order they were scheduled, and
 * that the clock stops exactly where it was advanced to.
 */
#include "tests/core/CoreHarness.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

TEST(VirtualExecutor, CarriesOutNestedEffectsAtTheirDueTimesInScheduleOrder) {
    CoreHarness h;
    h.run(h.core.start());
    h.take();
    h.run({Effect::log("a"), Effect::after(20, Effect::log("b")),
           Effect::after(10, Effect::batch({Effect::log("c"), Effect::after(10, Effect::log("d")),
                                            Effect::after(0, Effect::log("c0"))})),
           Effect::after(20, Effect::log("e")),
           Effect::timer(CoreTimer::walkRelease(1)), // stale: the core only releases PAD BANK
           Effect::after(-5, Effect::log("g")),
           Effect::batch({Effect::log("f"), Effect::touchStartup()})});
    EXPECT_EQ(h.takeTimed(),
              (Lines{"0 log a", "0 toSample 80 06 00", "0 log f", "0 touchStartup"}));
    // The delay of -5 makes g due at 0, yet it runs only with the next advance.
    h.advance(15);
    EXPECT_EQ(h.executor.now(), 15);
    EXPECT_EQ(h.takeTimed(), (Lines{"0 log g", "10 log c", "10 log c0"}));
    h.advance(100);
    EXPECT_EQ(h.executor.now(), 115);
    // d was scheduled when the batch ran at 10, after b and e.
    EXPECT_EQ(h.takeTimed(), (Lines{"20 log b", "20 log e", "20 log d"}));
}

} // namespace
} // namespace ostrel
