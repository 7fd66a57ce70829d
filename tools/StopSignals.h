#pragma once

#include <csignal>
#include <pthread.h>

namespace ostrel {

// Ctrl-C and SIGTERM for a command-line front end, taken synchronously: the signals are blocked
// in every thread and the main thread waits for them, so the stop sequence runs as ordinary code
// rather than inside a signal handler. Construct it before any thread starts, so the threads
// inherit the blocked set.
class StopSignals {
public:
    StopSignals();

    // Waits for SIGINT, SIGTERM or a wake(); returns the signal number.
    int wait();
    // Ends a wait() from any thread, as if the program had been asked to stop.
    void wake();

private:
    sigset_t set_;
    pthread_t waiter_;
};

} // namespace ostrel
