#pragma once

#include <chrono>
#include <cstdint>

namespace ostrel {

inline constexpr std::uint64_t nsPerMs = 1'000'000;

// The host's monotonic clock in nanoseconds. libstdc++'s steady_clock reads CLOCK_MONOTONIC, the
// same clock SerialQueue's timers wait on, so a deadline computed from this value and a timer
// armed for the difference agree.
inline std::uint64_t hostNowNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace ostrel
