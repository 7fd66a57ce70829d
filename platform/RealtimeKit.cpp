#include "platform/RealtimeKit.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sys/resource.h>

namespace ostrel {

namespace {

constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* interfaceName = "org.freedesktop.RealtimeKit1";

using Clock = std::chrono::steady_clock;

// One conversation with rtkit over a private connection, all of it under one deadline.
class Conversation {
public:
    explicit Conversation(std::chrono::milliseconds timeout) : deadline_(Clock::now() + timeout) {}
    ~Conversation() {
        // Not the flushing close: on a connection that never got through, flushing waits for
        // the bus without a time limit. Every call here waited for its answer already.
        sd_bus_close_unref(bus_);
        sd_bus_error_free(&error_);
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Connects, authenticates and greets the bus. sd-bus would otherwise do that inside the
    // first call, waiting as long as its own authentication time-out (far beyond a second) for
    // a bus that accepted the connection and never answers.
    bool connect() {
        if (sd_bus_open_system(&bus_) < 0) {
            return false;
        }
        while (sd_bus_is_ready(bus_) <= 0) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) {
                return false;
            }
            if (processed > 0) {
                continue;
            }
            const auto left = remainingMicroseconds();
            if (!left || sd_bus_wait(bus_, *left) < 0) {
                return false;
            }
        }
        return true;
    }

    template <class Value> std::optional<Value> property(const char* name, char type) {
        Value value{};
        if (!limitNextCall() ||
            sd_bus_get_property_trivial(bus_, serviceName, objectPath, interfaceName, name, &error_,
                                        type, &value) < 0) {
            return std::nullopt;
        }
        return value;
    }

    // The method's signature is a thread id ("t") and one 32-bit number ("u" or "i").
    template <class Number>
    bool call(const char* method, const char* signature, pid_t thread, Number number) {
        if (!limitNextCall()) {
            return false;
        }
        sd_bus_message* reply = nullptr;
        const int result =
            sd_bus_call_method(bus_, serviceName, objectPath, interfaceName, method, &error_,
                               &reply, signature, static_cast<std::uint64_t>(thread), number);
        sd_bus_message_unref(reply);
        return result >= 0;
    }

private:
    std::optional<std::uint64_t> remainingMicroseconds() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(left.count());
    }

    // sd-bus reads a zero time-out as its default, so an expired deadline ends the conversation
    // here.
    bool limitNextCall() {
        const auto left = remainingMicroseconds();
        return left && sd_bus_set_method_call_timeout(bus_, *left) >= 0;
    }

    Clock::time_point deadline_;
    sd_bus* bus_ = nullptr;
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// rtkit makes a thread real-time only in a process whose RLIMIT_RTTIME is at most its
// RTTimeUSecMax, so that a real-time thread that runs away is stopped by the kernel (signalled,
// then killed) instead of freezing the desktop.
void limitRealtimeRunTime(std::int64_t maxMicroseconds) {
    rlimit limit{};
    if (maxMicroseconds <= 0 || getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return;
    }
    const auto cap = static_cast<rlim_t>(maxMicroseconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= cap) {
        return;
    }
    limit.rlim_max = cap;
    limit.rlim_cur = std::min(limit.rlim_cur, cap);
    // When this fails rtkit says no, which is the answer then.
    setrlimit(RLIMIT_RTTIME, &limit);
}

} // namespace

// Until rtkit has answered a question it counts as absent; once it has, a failure is its no.

std::expected<int, RealtimeKitRefusal>
makeThreadRealtimeThroughRtkit(pid_t thread, int priority,
                               std::chrono::milliseconds timeout) noexcept {
    Conversation rtkit(timeout);
    if (!rtkit.connect()) {
        return std::unexpected(RealtimeKitRefusal::unreachable);
    }
    const auto maxPriority = rtkit.property<std::int32_t>("MaxRealtimePriority", 'i');
    const auto maxRunTime = rtkit.property<std::int64_t>("RTTimeUSecMax", 'x');
    if (!maxPriority || !maxRunTime) {
        return std::unexpected(RealtimeKitRefusal::unreachable);
    }
    const int granted = std::min(priority, static_cast<int>(*maxPriority));
    if (granted < 1) {
        return std::unexpected(RealtimeKitRefusal::refused);
    }
    limitRealtimeRunTime(*maxRunTime);
    if (!rtkit.call("MakeThreadRealtime", "tu", thread, static_cast<std::uint32_t>(granted))) {
        return std::unexpected(RealtimeKitRefusal::refused);
    }
    return granted;
}

std::expected<int, RealtimeKitRefusal>
makeThreadHighPriorityThroughRtkit(pid_t thread, int nice,
                                   std::chrono::milliseconds timeout) noexcept {
    Conversation rtkit(timeout);
    if (!rtkit.connect()) {
        return std::unexpected(RealtimeKitRefusal::unreachable);
    }
    const auto minNice = rtkit.property<std::int32_t>("MinNiceLevel", 'i');
    if (!minNice) {
        return std::unexpected(RealtimeKitRefusal::unreachable);
    }
    const int granted = std::max(nice, static_cast<int>(*minNice));
    if (granted >= 0) {
        return std::unexpected(RealtimeKitRefusal::refused);
    }
    if (!rtkit.call("MakeThreadHighPriority", "ti", thread, static_cast<std::int32_t>(granted))) {
        return std::unexpected(RealtimeKitRefusal::refused);
    }
    return granted;
}

} // namespace ostrel
