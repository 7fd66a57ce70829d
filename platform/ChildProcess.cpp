/*
 * Starts programs with posix_spawnp and owns each resulting process through pid_. spawn prepares
 * descriptors, signal state, arguments and environment, then hands the pid to a ChildProcess. wait
 * polls for the exit, while destruction and move assignment end the child through killAndReap.
 * Collecting the child sets pid_ to -1, so a number the kernel may reuse is not signalled later.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ostrel {

namespace {

// Keying by name lets an override replace the inherited value instead of adding a duplicate. An
// override with an empty value gives "NAME=", which sets the variable rather than removing it.
std::vector<std::string>
mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        // Splits at the first '=', so "A=b=c" gives "A" and "b=c"; an entry without one is
        // dropped.
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : overrides) {
        variables[name] = value;
    }
    std::vector<std::string> merged;
    for (const auto& [name, value] : variables) {
        merged.push_back(name + "=" + value);
    }
    return merged;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is used. The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// exit(3) gives 3; death by SIGKILL gives 128 + 9 = 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const Options& options) {
    if (options.argv.empty()) {
        return std::unexpected(std::string(std::strerror(EINVAL)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child for the program itself, so not close-on-exec.
    constexpr int outputFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (options.stdoutPath) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutPath->c_str(),
                                         outputFlags, 0644);
    }
    if (options.stderrPath) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath->c_str(),
                                         outputFlags, 0644);
    }
    if (options.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
    }
    // Everything above the standard three is closed in the child, whether or not it was opened
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with no signal blocked, whatever this thread blocks, and with SIGPIPE's
    // default action, which programs that ignore it (ours do, to survive a closed output pipe)
    // would otherwise pass on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv = options.argv;
    std::vector<std::string> environment = mergedEnvironment(options.environment);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv.front().c_str(), &actions, &attributes,
                                   pointers(argv).data(), pointers(environment).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    return ChildProcess(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Overwriting pid_ first would leave the old child running with no owner.
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    killAndReap();
}

bool ChildProcess::signal(int number) const {
    // kill takes -1 as every process it may signal and 0 as the caller's group, so only a positive
    // pid_ may reach it.
    return pid_ > 0 && ::kill(pid_, number) == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return exitStatus(status);
        }
        // An interrupted call is retried; any other error, such as ECHILD, leaves nothing to
        // collect.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        // Tested after waitpid, so a zero time-out still polls once. With 12 ms, polls fall near
        // 0, 5, 10 and 15 ms before giving up.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void closeAllButStandardOnExec() {
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
}

void ChildProcess::killAndReap() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Blocks until the killed child is collected; stopping at EINTR could leave a zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

} // namespace ostrel
