/*
 * Blocks the stop signals, then collects them with sigwait on the constructing thread.
 */
#include "platform/StopSignals.h"

namespace ostrel {

StopSignals::StopSignals() : waiter_(pthread_self()) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int StopSignals::wait() {
    int signal = 0;
    while (sigwait(&set_, &signal) != 0) {
    }
    return signal;
}

void StopSignals::wake() {
    // SIGUSR1 is blocked there, so one sent before wait() stays pending and ends it.
    pthread_kill(waiter_, SIGUSR1);
}

} // namespace ostrel
