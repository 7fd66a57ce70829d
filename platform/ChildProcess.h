#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ostrel {

// A program started with posix_spawn. The arguments are passed as they are, never through a
// shell. Dropping a child that still runs kills it and reaps it, so none outlives its owner. The
// program inherits no descriptor but the standard three: libraries (Asio among them) open sockets
// without close-on-exec, and a terminal or browser must not keep the bridge's sockets open.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;                                // argv[0] is the program
        std::vector<std::pair<std::string, std::string>> environment; // set on top of ours
        std::optional<std::string> stdoutPath;                        // else inherited
        std::optional<std::string> stderrPath;
        // Else ours. The output paths are opened before the change, the program found after it.
        std::optional<std::string> workingDirectory = {};
    };

    // The error is the system's text for why the program could not be started.
    static std::expected<ChildProcess, std::string> spawn(const Options& options);

    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // False once the child has been reaped.
    bool signal(int number) const;
    // The exit status (128 + the signal number when a signal ended it), or absent when it still
    // runs after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void killAndReap();

    pid_t pid_ = -1; // -1 once reaped
};

// For code that forks and execs on its own: called in the child before exec, so the program
// inherits no descriptor but 0, 1 and 2, as with ChildProcess. The others are marked close-on-exec
// rather than closed, so those the child itself still needs until exec (a pipe reporting a failed
// exec) stay usable. Async-signal-safe.
void closeAllButStandardOnExec();

} // namespace ostrel
