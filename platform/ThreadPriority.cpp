#include "platform/ThreadPriority.h"

#include "platform/RealtimeKit.h"

#include <expected>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel {

namespace {

// Modest real-time priorities: above everything that runs at normal priority, well below what
// the kernel's own threads and a JACK or PipeWire server take. 20 is also rtkit's usual ceiling.
constexpr int realTimePriority = 20;
constexpr int raisedRealTimePriority = 10;
// rtkit's usual floor is -15; -10 keeps clear of it.
constexpr int raisedNice = -10;
constexpr std::chrono::milliseconds rtkitTimeout{1000};

bool setFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// SCHED_FIFO at the priority wanted, which a process with CAP_SYS_NICE gets whatever its
// RLIMIT_RTPRIO; else at the highest priority RLIMIT_RTPRIO allows.
std::expected<int, std::string> fifoFromKernel(int wanted) {
    if (setFifo(wanted)) {
        return wanted;
    }
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    const int allowed = limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<int>(limit.rlim_cur);
    if (allowed > 0 && allowed < wanted && setFifo(allowed)) {
        return allowed;
    }
    return std::unexpected(allowed == 0 ? "no RLIMIT_RTPRIO" : "SCHED_FIFO refused");
}

} // namespace

std::string GrantedPriority::text() const {
    const std::string via = source == Source::rtkit ? " (rtkit)" : " (SCHED_FIFO)";
    switch (kind) {
    case Kind::realTime:
        return "real-time priority " + std::to_string(value) + via;
    case Kind::nice:
        return "nice " + std::to_string(value) + via;
    case Kind::normal:
        break;
    }
    return refusals.empty() ? "normal priority" : "normal priority (" + refusals + ")";
}

GrantedPriority raiseThreadPriority(ThreadPriorityLevel level) noexcept {
    using Kind = GrantedPriority::Kind;
    using Source = GrantedPriority::Source;
    try {
        const bool realTime = level == ThreadPriorityLevel::realTime;
        const auto direct = fifoFromKernel(realTime ? realTimePriority : raisedRealTimePriority);
        if (direct) {
            return {Kind::realTime, *direct, Source::scheduler, {}};
        }
        const auto rtkit =
            realTime ? makeThreadRealtimeThroughRtkit(gettid(), realTimePriority, rtkitTimeout)
                     : makeThreadHighPriorityThroughRtkit(gettid(), raisedNice, rtkitTimeout);
        if (rtkit) {
            return {realTime ? Kind::realTime : Kind::nice, *rtkit, Source::rtkit, {}};
        }
        const char* rtkitRefusal =
            rtkit.error() == RealtimeKitRefusal::unreachable ? "no rtkit" : "rtkit refused";
        return {Kind::normal, 0, Source::none, direct.error() + ", " + rtkitRefusal};
    } catch (...) {
        // Only building the texts can throw (out of memory); the thread then runs as it was.
        return {};
    }
}

} // namespace ostrel
