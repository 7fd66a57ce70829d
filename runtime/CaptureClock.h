#pragma once

#include <cstdint>
#include <map>

namespace ostrel {

// The times a capture gives the runner's inputs, in whole milliseconds since the capture began.
// A replay runs the core's delayed effects on its own clock, firing each at its due time before
// any input of that time or later. The runner's timers fire a little after their due time, and
// an input may slip in between; so an input is given its real time, but never less than the time
// of the line before it or of a delayed effect that has already fired, and never as late as the
// due time of one still pending. Due times are counted from the captured time of the input (or
// the fired effect) that scheduled them, as the replay counts them.
class CaptureClock {
public:
    // The time to record for an input that arrives `realMs` after the capture began. It becomes
    // the time from which effects scheduled while handling that input are counted.
    std::int64_t inputAt(std::int64_t realMs);
    // A delayed effect of `ms` was scheduled; `number`, its own, names it when it fires.
    void scheduled(std::uint64_t number, std::int64_t ms);
    // The delayed effect has fired: what it schedules counts from its due time.
    void fired(std::uint64_t number);

private:
    std::int64_t now_ = 0;
    std::map<std::uint64_t, std::int64_t> pending_; // number -> due time
};

} // namespace ostrel
