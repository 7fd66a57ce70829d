#pragma once

#include <chrono>

namespace ostrel {

// Lets the messages of a library that may flood (ALSA's probes, the web engine's start-up report)
// into a log a few at a time: up to `burst` in each `window`, counting the rest, so that the log
// can say in one line how many it left out once the next window opens. Not thread-safe: its user
// holds the lock that orders the messages.
class BurstLimit {
public:
    struct Limits {
        int burst = 5;
        std::chrono::steady_clock::duration window = std::chrono::seconds(10);
    };
    struct Verdict {
        bool shown = false;
        // How many messages of the window that has just ended were left out (0 when none, or
        // when the window goes on): to be said before this message.
        int leftOut = 0;
    };

    BurstLimit(); // the default limits, from now on
    explicit BurstLimit(Limits limits, std::chrono::steady_clock::time_point now =
                                           std::chrono::steady_clock::now());

    // One message arriving at `now`.
    Verdict admit(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    Limits limits_;
    std::chrono::steady_clock::time_point windowStart_;
    int shown_ = 0;
    int leftOut_ = 0;
};

} // namespace ostrel
