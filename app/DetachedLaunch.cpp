/*
 * Starts a program in a session of its own by fork and exec, and works out where the launcher
 * helper lies from the app's own path. A close-on-exec pipe tells the parent how the exec went:
 * end of file when the new program took over, an errno value when it could not.
 */
#include "app/DetachedLaunch.h"

#include "platform/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {

std::expected<void, std::string> launchDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return std::unexpected(std::string(std::strerror(EINVAL)));
    }
    // Built before the fork, so the child need not allocate. The pointers borrow from argv, and
    // execvp needs the closing null.
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it empty.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::unexpected(std::string(std::strerror(error)));
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::setsid();
        // The pipe's write end must stay usable past this call, since a failed exec still reports
        // through it.
        closeAllButStandardOnExec();
        ::execvp(pointers[0], pointers.data());
        const int error = errno;
        [[maybe_unused]] auto written = ::write(pipeEnds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now; otherwise the read below would never see end of
    // file.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(pipeEnds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(pipeEnds[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(child, nullptr, 0); // it exited right after reporting
        return std::unexpected(std::string(std::strerror(error)));
    }
    return {};
}

std::string detachedLauncherBeside(const std::string& appExecutable) {
    // Purely textual: ".." parts are folded away without looking at the disk.
    return (std::filesystem::path(appExecutable).parent_path() / OSTREL_HELPERS_FROM_PROGRAMS /
            "ostrel-detach")
        .lexically_normal()
        .string();
}

} // namespace ostrel
