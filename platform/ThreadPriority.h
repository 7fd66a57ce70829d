#pragma once

#include <string>

namespace ostrel {

// How much a thread asks for beyond normal scheduling.
enum class ThreadPriorityLevel {
    // Real-time scheduling for the thread that feeds the sound device, which must never wait
    // behind ordinary work.
    realTime,
    // Below realTime, for the queues that prepare what that thread plays and carry the user's
    // playing: a lower real-time priority, or a negative nice value where no real-time is had.
    raised,
};

// What a thread was granted, for the log.
struct GrantedPriority {
    enum class Kind {
        normal,   // nothing granted; `refusals` says why
        realTime, // `value` is the real-time priority
        nice,     // `value` is the (negative) nice value
    };
    enum class Source { none, scheduler, rtkit };

    Kind kind = Kind::normal;
    int value = 0;
    Source source = Source::none;
    std::string refusals; // e.g. "no RLIMIT_RTPRIO, no rtkit"

    // "real-time priority 20 (SCHED_FIFO)", "real-time priority 20 (rtkit)", "nice -10 (rtkit)",
    // "normal priority (no RLIMIT_RTPRIO, no rtkit)".
    std::string text() const;
};

// Asks for the level on the CALLING thread: first from the kernel directly (SCHED_FIFO within
// RLIMIT_RTPRIO, unless the process may exceed it), then from rtkit over the system D-Bus as
// desktop audio programs do, else it stays as it was. Real-time is asked with
// SCHED_RESET_ON_FORK, so children started from the thread run at normal priority. Never
// throws; the D-Bus exchange gives up after about a second, and a missing bus or rtkit answers
// at once.
GrantedPriority raiseThreadPriority(ThreadPriorityLevel level) noexcept;

} // namespace ostrel
