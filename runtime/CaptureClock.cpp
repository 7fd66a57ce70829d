#include "runtime/CaptureClock.h"

#include <algorithm>

namespace ostrel {

std::int64_t CaptureClock::inputAt(std::int64_t realMs) {
    std::int64_t at = std::max(realMs, now_);
    for (const auto& [token, due] : pending_) {
        // One due at now_ or before (scheduled with no delay, or in the millisecond of the
        // line before) fires ahead of this input in a replay whatever time the input gets: the
        // one order a millisecond clock cannot always keep.
        if (due > now_) {
            at = std::min(at, due - 1);
        }
    }
    now_ = at;
    return now_;
}

void CaptureClock::scheduled(std::uint64_t number, std::int64_t ms) {
    // A negative delay fires no sooner than now, as the replay has it.
    pending_[number] = now_ + std::max<std::int64_t>(ms, 0);
}

void CaptureClock::fired(std::uint64_t number) {
    auto found = pending_.find(number);
    if (found == pending_.end()) {
        return;
    }
    now_ = std::max(now_, found->second);
    pending_.erase(found);
}

} // namespace ostrel
