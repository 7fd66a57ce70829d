/*
 * Counts messages against a window that restarts only when a message arrives after it has run out.
 */
#include "platform/BurstLimit.h"

namespace ostrel {

BurstLimit::BurstLimit() : BurstLimit(Limits{}) {}

BurstLimit::BurstLimit(Limits limits, std::chrono::steady_clock::time_point now)
    : limits_(limits), windowStart_(now) {}

BurstLimit::Verdict BurstLimit::admit(std::chrono::steady_clock::time_point now) {
    Verdict verdict;
    if (now - windowStart_ >= limits_.window) {
        verdict.leftOut = leftOut_;
        windowStart_ = now;
        shown_ = 0;
        leftOut_ = 0;
    }
    // With a burst of 5, messages six to eight are counted only, and the next window's first
    // verdict carries leftOut 3.
    if (shown_ < limits_.burst) {
        ++shown_;
        verdict.shown = true;
    } else {
        ++leftOut_;
    }
    return verdict;
}

} // namespace ostrel
