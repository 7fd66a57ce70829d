#include "platform/ThreadPriority.h"
#include "platform/SerialQueue.h"
#include "tests/platform/FakeRealtimeKit.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

using Kind = GrantedPriority::Kind;
using Level = ThreadPriorityLevel;

// The calling thread's scheduling as the kernel reports it.
struct KernelPriority {
    int policy = SCHED_OTHER; // without the reset-on-fork flag
    int priority = 0;
    int nice = 0;
    bool resetOnFork = false;

    static KernelPriority ofThisThread() {
        KernelPriority seen;
        // On Linux, 0 means the calling thread here, not the whole process. The result is the
        // policy with the reset-on-fork flag mixed in, so the two are taken apart before the
        // policy can be compared.
        const int raw = sched_getscheduler(0);
        seen.policy = raw & ~SCHED_RESET_ON_FORK;
        seen.resetOnFork = (raw & SCHED_RESET_ON_FORK) != 0;
        sched_param param{};
        sched_getparam(0, &param);
        seen.priority = param.sched_priority;
        // Nice values are per thread on Linux. The process id would name the main thread, so a
        // raised worker has to ask with its own thread id.
        seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return seen;
    }

    // "SCHED_FIFO 20 reset-on-fork", "SCHED_OTHER nice -5".
    std::string text() const {
        std::string seen = policy == SCHED_FIFO    ? "SCHED_FIFO " + std::to_string(priority)
                           : policy == SCHED_RR    ? "SCHED_RR " + std::to_string(priority)
                           : policy == SCHED_OTHER ? "SCHED_OTHER nice " + std::to_string(nice)
                                                   : "policy " + std::to_string(policy);
        return resetOnFork ? seen + " reset-on-fork" : seen;
    }
};

// The text a grant must read for what the kernel reports of the thread; nothing for normal
// scheduling, whose text gives the reasons instead.
std::optional<std::string> textFor(const KernelPriority& kernel) {
    if (kernel.policy == SCHED_FIFO) {
        return "real-time priority " + std::to_string(kernel.priority) + " (SCHED_FIFO)";
    }
    if (kernel.policy == SCHED_RR) {
        return "real-time priority " + std::to_string(kernel.priority) + " (rtkit)";
    }
    // Reached only when the policy is neither SCHED_FIFO nor SCHED_RR. A nice of -5 gives "nice -5
    // (rtkit)", while 0 or above counts as not raised.
    if (kernel.nice < 0) {
        return "nice " + std::to_string(kernel.nice) + " (rtkit)";
    }
    return std::nullopt;
}

// The kernel's values must come from the thread the grant was given to, read after the raise; any
// other thread would give an unrelated answer.
void expectGrantAsTheKernelSaw(const GrantedPriority& grant, const KernelPriority& kernel) {
    SCOPED_TRACE("kernel: " + kernel.text());
    if (const auto expected = textFor(kernel)) {
        EXPECT_EQ(grant.text(), *expected);
    } else {
        EXPECT_EQ(grant.kind, Kind::normal);
        EXPECT_TRUE(grant.text().starts_with("normal priority (")) << grant.text();
    }
    // Without the flag, processes started from a real-time thread would inherit its real-time
    // policy.
    if (kernel.policy == SCHED_FIFO || kernel.policy == SCHED_RR) {
        EXPECT_TRUE(kernel.resetOnFork);
    }
}

// A grant paired with the kernel's view of the same thread, taken right after the raise.
struct Raised {
    GrantedPriority grant;
    KernelPriority kernel;
};

// Raises a thread of its own, so the test's thread keeps its scheduling.
Raised raiseOnNewThread(Level level, const std::function<void(const Raised&)>& then = {}) {
    Raised raised;
    // The lambda writes to the local result by reference. Joining before the return keeps that
    // reference valid and makes the writes visible to the caller.
    std::thread([&] {
        raised.grant = raiseThreadPriority(level);
        raised.kernel = KernelPriority::ofThisThread();
        // Runs while the raised thread still exists, for checks that need its scheduling in force.
        if (then) {
            then(raised);
        }
    }).join();
    return raised;
}

// Runs the work in a forked child of this process and hands back the text it returned. The
// child is ended and reaped whatever it does.
std::string inChildProcess(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        // The child only writes, so it gives up the read end.
        close(pipeEnds[0]);
        std::string report;
        // An exception must not get out of this block, or it would unwind into the child's copy of
        // the test runner.
        try {
            report = work();
        } catch (...) {
            report = "the child's work threw";
        }
        // write may take only part of the data, so the loop goes on from the first unwritten byte
        // and gives up on an error.
        for (std::size_t written = 0; written < report.size();) {
            const ssize_t count =
                write(pipeEnds[1], report.data() + written, report.size() - written);
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
        // Ends the child without running exit handlers or flushing stdio buffers copied from the
        // parent, which could otherwise print the parent's pending output twice.
        _exit(0);
    }
    // The parent must close its copy of the write end; while one is open, read would never see the
    // end of the data.
    close(pipeEnds[1]);
    std::string report = child < 0 ? "no fork" : "";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (child > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        char buffer[256];
        // The time left is worked out anew for each wait, so a child that sends its report in
        // pieces still gets 30 seconds in total, not 30 for each piece.
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            report += " (the child did not finish)";
            break;
        }
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        // Zero means that the last write end is closed, which is how a finished child ends the
        // report.
        if (count <= 0) {
            break;
        }
        report.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeEnds[0]);
    if (child > 0) {
        // The signal comes before waitpid, so that the wait cannot hang on a child that is stuck.
        kill(child, SIGKILL); // a child that finished is only reaped
        waitpid(child, nullptr, 0);
    }
    return report;
}

TEST(ThreadPriorityTest, TheGrantSaysWhatTheKernelGaveTheAskingThreadAndNoOtherThread) {
    const auto before = KernelPriority::ofThisThread().text();
    const auto realTime = raiseOnNewThread(Level::realTime);
    const auto raised = raiseOnNewThread(Level::raised);
    expectGrantAsTheKernelSaw(realTime.grant, realTime.kernel);
    expectGrantAsTheKernelSaw(raised.grant, raised.kernel);
    // The queues stay below the thread that feeds the sound device.
    if (realTime.kernel.policy == SCHED_FIFO && raised.kernel.policy == SCHED_FIFO) {
        // Comparable only when both threads got SCHED_FIFO, where a higher number runs first.
        EXPECT_LT(raised.kernel.priority, realTime.kernel.priority);
    }
    EXPECT_EQ(KernelPriority::ofThisThread().text(), before);
}

TEST(ThreadPriorityTest, ASerialQueueRaisesItsOwnThreadFromAnyThreadItsOwnIncluded) {
    SerialQueue queue("ostrel.test.priority");
    const auto before = KernelPriority::ofThisThread().text();

    const auto fromOutside = queue.raisePriority(Level::raised);
    expectGrantAsTheKernelSaw(fromOutside,
                              queue.sync([] { return KernelPriority::ofThisThread(); }));
    EXPECT_EQ(KernelPriority::ofThisThread().text(), before);

    // Asks from a block that already runs on the queue. A raise that queued its work and waited
    // for it would deadlock here.
    const auto fromInside = queue.sync([&] {
        auto grant = queue.raisePriority(Level::realTime);
        return std::pair{grant, KernelPriority::ofThisThread()};
    });
    expectGrantAsTheKernelSaw(fromInside.first, fromInside.second);
}

TEST(ThreadPriorityTest, AChildStartedFromARealTimeThreadRunsAtNormalPriority) {
    std::string child;
    const auto parent = raiseOnNewThread(Level::realTime, [&](const Raised& raised) {
        if (raised.kernel.policy == SCHED_FIFO) {
            child = inChildProcess([] { return KernelPriority::ofThisThread().text(); });
        }
    });
    if (parent.kernel.policy != SCHED_FIFO) {
        GTEST_SKIP() << "real-time scheduling is not permitted here (" << parent.grant.text()
                     << "), so there is nothing for a child to inherit";
    }
    // The kernel resets a real-time thread's child to the ordinary policy at nice 0, whatever
    // nice value the test itself was started with (under `nice`, the test's thread is at 10).
    EXPECT_EQ(child, "SCHED_OTHER nice 0");
}

// A bus socket that takes connections into its backlog and never says a word.
class SilentBus {
public:
    // Connecting succeeds without an accept, because the kernel completes connections into the
    // backlog. A client therefore gets through and then waits for an answer that does not come,
    // which exercises its time limit rather than a refused connection.
    SilentBus() {
        const std::string name = "ostrel-silent-bus-" + std::to_string(getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2); // abstract: leading NUL
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // An abstract name is delimited by the address length, not by a NUL, so passing the full
        // structure size would add trailing NULs to the name. With process id 1234 the name has 22
        // characters, and the length is 2 for the family, 1 for the leading NUL and 22, which
        // makes 25.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(socket_, 8) == 0) {
            // Set only after bind and listen have both succeeded, so an address that is not empty
            // can be connected to.
            address_ = "unix:abstract=" + name;
        }
    }
    ~SilentBus() { close(socket_); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // Empty when it could not listen.
    const std::string& address() const { return address_; }

private:
    int socket_ = -1;
    std::string address_;
};

// What the child finds behind its system bus address.
enum class Bus { missing, silent, rtkit, refusingRtkit };

// One bus and one level to ask for, with the scheduling and the grant text expected from them.
struct UnprivilegedCase {
    const char* name;
    Bus bus;
    Level level;
    std::optional<std::string> kernel; // what the kernel reports afterwards; nothing: unchanged
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup and shows a case by its name instead of
// dumping its bytes.
void PrintTo(const UnprivilegedCase& each, std::ostream* out) {
    *out << each.name;
}

class UnprivilegedThreadPriorityTest : public ::testing::TestWithParam<UnprivilegedCase> {};

// The uid and gid of the user nobody on Debian.
constexpr uid_t nobody = 65534;

// Asks in a forked child that has none of root's means: its RLIMIT_RTPRIO is 0 and, when the
// test runs as root, it runs as the user nobody. The child reports "skip: why" or what the
// kernel then reports of its thread, the grant's text and the milliseconds the asking took,
// separated by " | ".
std::string raiseWithoutPrivilege(Level level, const std::string& busAddress) {
    return inChildProcess([&]() -> std::string {
        // Set in the child only, so the test process keeps its own environment.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        const rlimit none{0, 0};
        // Lowers the hard limit too, so an unprivileged process cannot raise it again. Root is not
        // bound by this limit, hence the change of user below.
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0) {
            return "skip: RLIMIT_RTPRIO cannot be lowered";
        }
        // The order matters: groups, then gid, then uid. Once the uid is given up, the process no
        // longer has the right to change the others.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
             setresuid(nobody, nobody, nobody) != 0)) {
            return "skip: the test runs as root and cannot become the user nobody";
        }
        const auto start = std::chrono::steady_clock::now();
        const auto grant = raiseThreadPriority(level);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return KernelPriority::ofThisThread().text() + " | " + grant.text() + " | " +
               std::to_string(took.count());
    });
}

TEST_P(UnprivilegedThreadPriorityTest, AsksRtkitAndOtherwiseGoesOnAtNormalPriorityQuickly) {
    const auto& param = GetParam();
    testing::TempDirectory folder;
    SilentBus silent;
    std::optional<testing::FakeRealtimeKit> rtkit;
    std::string address = "unix:path=" + folder.path() + "/no-bus-here";
    if (param.bus == Bus::silent) {
        ASSERT_FALSE(silent.address().empty());
        address = silent.address();
    } else if (param.bus == Bus::rtkit || param.bus == Bus::refusingRtkit) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the stand-in rtkit changes another user's thread, which needs root";
        }
        // The limits of 15 and -5 appear again in the expected texts, which shows that the grant
        // reports what rtkit allows.
        rtkit.emplace(folder.path(), testing::FakeRealtimeKit::Limits{
                                         .maxRealtimePriority = 15,
                                         .minNiceLevel = -5,
                                         .refuseAll = param.bus == Bus::refusingRtkit});
        if (!rtkit->whyNot().empty()) {
            GTEST_SKIP() << rtkit->whyNot();
        }
        ASSERT_TRUE(rtkit->problem().empty()) << rtkit->problem();
        address = rtkit->address();
    }

    const std::string report = raiseWithoutPrivilege(param.level, address);
    if (report.starts_with("skip: ")) {
        GTEST_SKIP() << report.substr(6);
    }
    // In "SCHED_RR 15 reset-on-fork | real-time priority 15 (rtkit) | 12" the separators are at 25
    // and 57, so the grant's text starts at 28 and is 57 - 25 - 3 = 29 characters long.
    const auto first = report.find(" | ");
    const auto last = report.rfind(" | ");
    // With a single separator both searches find the same place. A report such as "no fork" has
    // none and fails here with its text shown.
    ASSERT_TRUE(first != std::string::npos && last != first) << report;
    // Where no change is expected, the child must match the test's thread, whose scheduling it
    // inherited through fork.
    EXPECT_EQ(report.substr(0, first),
              param.kernel.value_or(KernelPriority::ofThisThread().text()));
    EXPECT_EQ(report.substr(first + 3, last - first - 3), param.text);
    // rtkit gets a second in all; the rest is slack for a loaded machine.
    EXPECT_LT(std::stoi(report.substr(last + 3)), 5000) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnprivilegedThreadPriorityTest,
    ::testing::Values(
        UnprivilegedCase{"NoBus", Bus::missing, Level::realTime, std::nullopt,
                         "normal priority (no RLIMIT_RTPRIO, no rtkit)"},
        UnprivilegedCase{"BusThatNeverAnswers", Bus::silent, Level::raised, std::nullopt,
                         "normal priority (no RLIMIT_RTPRIO, no rtkit)"},
        UnprivilegedCase{"RtkitRealTimeUpToItsMaximum", Bus::rtkit, Level::realTime,
                         "SCHED_RR 15 reset-on-fork", "real-time priority 15 (rtkit)"},
        UnprivilegedCase{"RtkitRaisedDownToItsNiceFloor", Bus::rtkit, Level::raised,
                         "SCHED_OTHER nice -5", "nice -5 (rtkit)"},
        UnprivilegedCase{"RtkitRefusing", Bus::refusingRtkit, Level::realTime, std::nullopt,
                         "normal priority (no RLIMIT_RTPRIO, rtkit refused)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
