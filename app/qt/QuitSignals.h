#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

namespace ostrel {

// The ways a Linux desktop ends a program, as one request on the main thread: SIGTERM (logout,
// shutdown, kill), SIGINT (Ctrl-C in the terminal that started it) and SIGHUP (that terminal
// closed). The handler only writes to a pipe the event loop watches. A second signal while the
// first is being handled ends the process at once, with status 128 + its number, for the user
// who asks twice. One at a time; the signals' earlier handling comes back when it goes.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // "SIGTERM", "SIGINT" or "SIGHUP".
    static const char* name(int signal);

private:
    static constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(handled)] = {};
};

} // namespace ostrel
