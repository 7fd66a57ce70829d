/*
 * Turns termination signals into ordinary calls on the event loop through a pipe. The signal
 * handler writes the signal's number as one byte; a notifier on the read end takes it out and
 * calls onSignal_, outside signal context.
 */
#include "app/qt/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace ostrel {

namespace {

// Shared with the handler, which may touch nothing else.
std::atomic<int> writeEnd{-1};
std::atomic<int> received{0};

void quitSignalHandler(int signal) {
    // fetch_add returns the count before this signal: 0 lets the first through, while a later
    // SIGTERM (15) exits with 143.
    if (received.fetch_add(1) > 0) {
        ::_exit(128 + signal);
    }
    const auto number = static_cast<unsigned char>(signal);
    // Nothing to do about a full pipe: one byte is all it ever holds.
    [[maybe_unused]] const auto written = ::write(writeEnd.load(), &number, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    // Non-blocking, so the read loop below ends on an empty pipe instead of hanging the event
    // loop. On failure no handler is installed and pipe_ keeps its -1s, which the destructor
    // checks.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    writeEnd = pipe_[1];
    received = 0;
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char number = 0;
        while (::read(pipe_[0], &number, 1) == 1) {
            onSignal_(number);
        }
    });
    // Installed last: a signal may come at once, and needs the write end in place.
    struct sigaction action = {};
    action.sa_handler = &quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        ::sigaction(handled[i], &action, &previous_[i]);
    }
}

QuitSignals::~QuitSignals() {
    if (pipe_[0] < 0) {
        return;
    }
    // Handlers go back first, so no new signal writes to a pipe about to close; the notifier goes
    // before its descriptor.
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        ::sigaction(handled[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

const char* QuitSignals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace ostrel
