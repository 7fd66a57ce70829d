#pragma once

#include "platform/ChildProcess.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

struct sd_bus;

namespace ostrel::testing {

// A private D-Bus daemon that any user may use, with a stand-in for rtkit on it served from a
// thread of this process. Like rtkit it publishes its limits as properties, refuses a process
// whose RLIMIT_RTTIME exceeds RTTimeUSecMax or a priority above its maximum, and carries out
// what it grants on the named thread (SCHED_RR with reset-on-fork; a nice value), which needs a
// process allowed to change other users' threads (root). Clients reach it through
// DBUS_SYSTEM_BUS_ADDRESS=address().
class FakeRealtimeKit {
public:
    struct Limits {
        std::int32_t maxRealtimePriority = 20;
        std::int32_t minNiceLevel = -15;
        std::int64_t rtTimeUSecMax = 200'000;
        bool refuseAll = false; // answers every request with AccessDenied
    };

    // The folder holds the daemon's configuration and log.
    FakeRealtimeKit(const std::string& folder, Limits limits);
    ~FakeRealtimeKit();
    FakeRealtimeKit(const FakeRealtimeKit&) = delete;
    FakeRealtimeKit& operator=(const FakeRealtimeKit&) = delete;

    // Empty unless dbus-daemon is missing; then why, for the skip message.
    const std::string& whyNot() const { return whyNot_; }
    // Empty when serving; else what went wrong.
    const std::string& problem() const { return problem_; }
    const std::string& address() const { return address_; }

private:
    bool startDaemon(const std::string& folder);
    bool startService();

    Limits limits_;
    std::string address_;
    std::string whyNot_;
    std::string problem_;
    std::optional<ChildProcess> daemon_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stopping_ = false;
    std::thread server_;
};

} // namespace ostrel::testing
