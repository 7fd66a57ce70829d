#pragma once

#include <csignal>
#include <pthread.h>

namespace ostrel {

// The signals that end a command-line front end, taken synchronously: Ctrl-C, SIGTERM and SIGHUP
// (the terminal or SSH session that ran it went away) are blocked in every thread and the main
// thread waits for them, so the stop sequence runs as ordinary code rather than inside a signal
// handler, and the Touch is never left lit or an emulator button held. SIGPIPE is ignored: output
// piped into a reader that quits (`| head -1`) fails its writes instead of killing the program.
// Construct it before any thread starts, so the threads inherit the blocked set.
class StopSignals {
public:
    StopSignals();

    // Waits for SIGINT, SIGTERM, SIGHUP or a wake(); returns the signal number.
    int wait();
    // Ends a wait() from any thread, as if the program had been asked to stop.
    void wake();

private:
    sigset_t set_;
    pthread_t waiter_;
};

} // namespace ostrel
