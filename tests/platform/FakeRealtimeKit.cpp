/*
 * Runs a private dbus-daemon as a child process and answers RealtimeKit1 calls on it from one
 * thread. The constructor brings up the daemon first, because the service connects to the daemon's
 * address, and starts the thread only when both steps succeed; otherwise whyNot_ or problem_ holds
 * the reason. The method handlers reach the object's limits through the userdata pointer, check
 * the request against them and then make the scheduling system call on the named thread. Once the
 * thread runs, the bus connection is left to it until the destructor has joined it.
 */
#include "tests/platform/FakeRealtimeKit.h"

#include "tests/support/WaitUntil.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel::testing {

namespace {

using Limits = FakeRealtimeKit::Limits;

// The hard RLIMIT_RTTIME of the process the thread belongs to, as rtkit reads it; absent when
// unlimited or unreadable.
std::optional<std::uint64_t> hardRealtimeRunTime(std::uint64_t thread) {
    std::ifstream limits("/proc/" + std::to_string(thread) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max realtime timeout")) {
            // sizeof counts the terminating NUL, so subtracting 1 skips exactly the label and
            // leaves the soft limit, the hard limit and the unit as words.
            std::istringstream fields(line.substr(sizeof("Max realtime timeout") - 1));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            if (hard == "unlimited") {
                return std::nullopt;
            }
            return std::stoull(hard);
        }
    }
    return std::nullopt;
}

int refuse(sd_bus_error* error) {
    // The call returns a negative errno matching the error name, and a handler that returns a
    // negative value makes sd-bus send the error as the reply. The strings are not copied, so they
    // have to be literals or live as long.
    return sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "Operation not permitted");
}

int makeThreadRealtime(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto& limits = *static_cast<const Limits*>(userdata);
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
    // The read is variadic, so the variables must have exactly the widths of the signature: "t" is
    // 64 bits and "u" is 32.
    if (const int result = sd_bus_message_read(call, "tu", &thread, &priority); result < 0) {
        return result;
    }
    const auto runTime = hardRealtimeRunTime(thread);
    // A missing run time counts as a refusal, and testing it first keeps the dereference valid.
    // With a maximum of 200'000, a hard limit of 200'000 is granted and 200'001 is refused.
    if (limits.refuseAll || priority > static_cast<std::uint32_t>(limits.maxRealtimePriority) ||
        !runTime || *runTime > static_cast<std::uint64_t>(limits.rtTimeUSecMax)) {
        return refuse(error);
    }
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) !=
        0) {
        return -errno;
    }
    return sd_bus_reply_method_return(call, "");
}

int makeThreadHighPriority(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto& limits = *static_cast<const Limits*>(userdata);
    std::uint64_t thread = 0;
    std::int32_t nice = 0;
    if (const int result = sd_bus_message_read(call, "ti", &thread, &nice); result < 0) {
        return result;
    }
    // Lower nice values are stronger, so the limit is a floor: with -15, a request for -15 passes
    // and -16 is refused.
    if (limits.refuseAll || nice < limits.minNiceLevel) {
        return refuse(error);
    }
    // On Linux, PRIO_PROCESS with a thread id changes that thread alone, not its whole process.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0) {
        return -errno;
    }
    return sd_bus_reply_method_return(call, "");
}

// Each offset is applied to the userdata pointer given at registration, so sd-bus reads the
// properties straight out of Limits. With no getter, the field types must match the signatures:
// "i" for 32 bits, "x" for 64.
const sd_bus_vtable realtimeKitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", nullptr, offsetof(Limits, maxRealtimePriority),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinNiceLevel", "i", nullptr, offsetof(Limits, minNiceLevel),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", nullptr, offsetof(Limits, rtTimeUSecMax),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", makeThreadRealtime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("MakeThreadHighPriority", "ti", "", makeThreadHighPriority,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

FakeRealtimeKit::FakeRealtimeKit(const std::string& folder, Limits limits) : limits_(limits) {
    if (!startDaemon(folder) || !startService()) {
        return;
    }
    server_ = std::thread([this] {
        while (!stopping_) {
            if (sd_bus_process(bus_, nullptr) > 0) {
                continue;
            }
            // The timeout is in microseconds: waking at least every 20 ms bounds how long the
            // destructor waits for the loop to notice stopping_.
            sd_bus_wait(bus_, 20'000);
        }
    });
}

FakeRealtimeKit::~FakeRealtimeKit() {
    stopping_ = true;
    if (server_.joinable()) {
        // The thread must be gone before the connection it uses is closed; the daemon goes last.
        server_.join();
    }
    sd_bus_close_unref(bus_);
    if (daemon_) {
        daemon_->signal(SIGTERM);
        if (!daemon_->wait(std::chrono::seconds(5))) {
            daemon_->signal(SIGKILL);
            daemon_->wait(std::chrono::seconds(5));
        }
    }
}

bool FakeRealtimeKit::startDaemon(const std::string& folder) {
    // An abstract socket, which users other than the test's own can reach without a path.
    static std::atomic<int> started = 0;
    address_ = "unix:abstract=ostrel-fake-rtkit-" + std::to_string(getpid()) + "-" +
               std::to_string(started++);
    const std::string config = folder + "/bus.conf";
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the daemon is spawned.
    std::ofstream(config) << "<busconfig>\n"
                          << "  <listen>" << address_ << "</listen>\n"
                          << "  <auth>EXTERNAL</auth>\n"
                          << "  <policy context=\"default\">\n"
                          << "    <allow user=\"*\"/>\n"
                          << "    <allow own=\"*\"/>\n"
                          << "    <allow send_destination=\"*\"/>\n"
                          << "    <allow receive_sender=\"*\"/>\n"
                          << "  </policy>\n"
                          << "</busconfig>\n";
    const std::string printedAddress = folder + "/address";
    ChildProcess::Options options;
    options.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"};
    options.stdoutPath = printedAddress;
    options.stderrPath = folder + "/dbus-daemon.log";
    auto child = ChildProcess::spawn(options);
    if (!child) {
        whyNot_ = "dbus-daemon cannot be started: " + child.error();
        return false;
    }
    // Stored before the wait, so that the destructor also ends a daemon that never came to listen.
    daemon_ = std::move(*child);
    // The daemon prints its address once it listens.
    const bool listening = waitUntil([&] {
        std::string line;
        return std::getline(std::ifstream(printedAddress), line) && !line.empty();
    });
    if (!listening) {
        problem_ = "dbus-daemon did not come up (see " + folder + "/dbus-daemon.log)";
    }
    return listening;
}

bool FakeRealtimeKit::startService() {
    // The order matters: address and client mode are set before the start, and the object is
    // registered before the name is requested, so whoever sees the name finds the methods. The
    // connection keeps the pointer to limits_, which therefore must not move.
    const bool serving = sd_bus_new(&bus_) >= 0 &&
                         sd_bus_set_address(bus_, address_.c_str()) >= 0 &&
                         sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0 &&
                         sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.RealtimeKit1", realtimeKitVtable,
                                                  &limits_) >= 0 &&
                         sd_bus_request_name(bus_, "org.freedesktop.RealtimeKit1", 0) >= 0;
    if (!serving) {
        problem_ = "the stand-in rtkit could not take its name on the private bus";
    }
    return serving;
}

} // namespace ostrel::testing
