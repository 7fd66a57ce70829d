/*
 * Exercises port probing and detached launching with real sockets and processes. The port test
 * probes a loopback port while it listens and again once it is closed. The launch tests mostly
 * spawn the launcher program and read results back through a temporary folder: a pid file from the
 * detached program, or the launcher's redirected stderr. sessionOf then shows from /proc which
 * session the program ended up in.
 */
#include "app/DetachedLaunch.h"
#include "app/PortProbe.h"
#include "platform/ChildProcess.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// A listening socket on an ephemeral loopback port.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in address is zero, so bind has the kernel pick a free one, and getsockname
        // writes that choice back for port_ to take.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on the loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Keeps the destructor from closing the same number twice. port_ stays as it was, so a
            // test can still probe the port after closing.
            fd_ = -1;
        }
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(PortProbeTest, TellsAListeningPortFromAClosedOne) {
    Listener listener;
    EXPECT_EQ(probeLoopbackPort(listener.port(), 1000ms), true);
    listener.close();
    EXPECT_EQ(probeLoopbackPort(listener.port(), 1000ms), false);
}

// The session a process belongs to, from its /proc status line.
std::optional<pid_t> sessionOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The name may itself hold spaces or parentheses, so fields are counted from the last one. A
    // process that has gone gives no line, hence nullopt.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    // After "pid (name)": state, parent, group, session.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    return session;
}

TEST(DetachedLaunchTest, TheLauncherExitsAtOnceAndLeavesTheProgramInItsOwnSession) {
    TempDirectory folder;
    const std::string pidFile = folder.path() + "/pid";
    ChildProcess::Options options;
    // The shell writes its pid under another name and then renames it, so a reader never finds
    // pidFile half written. exec keeps that same pid for sleep.
    options.argv = {OSTREL_DETACH_PROGRAM, "sh", "-c",
                    "echo $$ > " + pidFile + ".new && mv " + pidFile + ".new " + pidFile +
                        " && exec sleep 60"};
    auto launcher = ChildProcess::spawn(options);
    ASSERT_TRUE(launcher) << launcher.error();
    EXPECT_EQ(launcher->wait(10s), 0);

    pid_t program = 0;
    ASSERT_TRUE(waitUntil([&] { return bool(std::ifstream(pidFile) >> program); }));
    // Read while the process still lives. The kill comes before the assertions so that a failed
    // one leaves no sleep running.
    const auto session = sessionOf(program);
    ::kill(program, SIGKILL);
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, program);
    EXPECT_NE(*session, ::getsid(0));
}

TEST(DetachedLaunchTest, AProgramThatCannotStartIsReported) {
    EXPECT_EQ(launchDetached({"/nonexistent/terminal", "-e", "x"}),
              std::unexpected(std::string("No such file or directory")));
    TempDirectory folder;
    ChildProcess::Options options;
    options.argv = {OSTREL_DETACH_PROGRAM, "/nonexistent/terminal"};
    options.stderrPath = folder.path() + "/errors";
    auto launcher = ChildProcess::spawn(options);
    ASSERT_TRUE(launcher);
    // 127 is the status shells use for a command that was not found.
    EXPECT_EQ(launcher->wait(10s), 127);
    std::ifstream errors(folder.path() + "/errors");
    std::string line;
    std::getline(errors, line);
    EXPECT_EQ(line, "ostrel-detach: cannot start /nonexistent/terminal: No such file or directory");
}

TEST(DetachedLaunchTest, TheAppFindsTheLauncherWhereTheBuildPutsIt) {
    EXPECT_EQ(detachedLauncherBeside(OSTREL_APP_PROGRAM), OSTREL_DETACH_PROGRAM);
}

} // namespace
} // namespace ostrel::testing
