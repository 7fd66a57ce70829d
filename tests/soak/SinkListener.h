#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::soak {

// Listens to a PulseAudio source (a null sink's monitor) through libpulse's simple API on a
// thread of its own, 10 ms at a time, and keeps when it heard sound: the stretches of the steady
// clock in which its reads had a sample above a level. A server that goes away is connected to
// again every 50 ms, so a restarted one is heard as soon as it plays.
class SinkListener {
public:
    using Clock = std::chrono::steady_clock;

    SinkListener(std::string server, std::string source);
    // Must not be dropped while the server is stalled (SIGSTOP): a read waits for it.
    ~SinkListener();
    SinkListener(const SinkListener&) = delete;
    SinkListener& operator=(const SinkListener&) = delete;

    // How long after `from` sound began that lasted at least `lasting` (none yet: nothing heard
    // since then, or not for so long). Sound already under way at `from` counts from `from`.
    std::optional<Clock::duration> soundAfter(Clock::time_point from,
                                              Clock::duration lasting) const;
    // When it last read from the source: what it has heard is known up to here.
    Clock::time_point heardUpTo() const;
    // Times a connection to the server was made.
    int connections() const { return connections_.load(); }

private:
    struct Stretch {
        Clock::time_point begin;
        Clock::time_point end;
    };

    void listen();
    void heard(Clock::time_point at, bool sounding);

    const std::string server_;
    const std::string source_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::vector<Stretch> sounding_; // oldest first; only the last few minutes'
    Clock::time_point heardUpTo_;
    std::thread thread_;
};

} // namespace ostrel::soak
