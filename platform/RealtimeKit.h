#pragma once

#include <chrono>
#include <expected>
#include <sys/types.h>

namespace ostrel {

// Client of rtkit (org.freedesktop.RealtimeKit1 on the system D-Bus), the service through which
// desktop users without RLIMIT_RTPRIO get real-time or high priority for chosen threads of their
// own processes. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system's.
enum class RealtimeKitRefusal {
    unreachable, // no bus, no rtkit on it, or no answer in time
    refused,     // rtkit answered no
};

// Each call opens its own connection and gives up when the timeout has passed in all, whatever
// the bus does (a peer that accepts and then stays silent included).

// Asks for real-time scheduling of the thread (a kernel thread id of this process) at the
// priority, lowered to rtkit's MaxRealtimePriority; answers the priority granted. Lowers this
// process's RLIMIT_RTTIME to rtkit's RTTimeUSecMax first, without which rtkit refuses.
std::expected<int, RealtimeKitRefusal>
makeThreadRealtimeThroughRtkit(pid_t thread, int priority,
                               std::chrono::milliseconds timeout) noexcept;

// Asks for the nice value for the thread, raised to rtkit's MinNiceLevel; answers the value
// granted.
std::expected<int, RealtimeKitRefusal>
makeThreadHighPriorityThroughRtkit(pid_t thread, int nice,
                                   std::chrono::milliseconds timeout) noexcept;

} // namespace ostrel
