#pragma once

#include "platform/AlsaSnapshot.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace ostrel {

// A sequencer client of its own that reads the whole sequencer once, then follows the System
// Announce port and brings an AlsaSnapshot up to date from each announcement before it tells the
// listener, so whoever reacts to a notice finds the snapshot already showing the change. Started
// on first use; without a sequencer the snapshot stays empty and a start is tried again after a
// pause.
class AlsaObserver {
public:
    // Called on the observer's thread, without any lock held, once per batch of announcements
    // read together, with each kind of notice the batch held.
    using Listener = std::function<void(MidiNotification)>;

    explicit AlsaObserver(Listener listener);
    ~AlsaObserver();
    AlsaObserver(const AlsaObserver&) = delete;
    AlsaObserver& operator=(const AlsaObserver&) = delete;

    // Whether the sequencer is being observed, starting to observe it if need be.
    bool start();

    // Calls read with the snapshot, under the lock that the updates take.
    template <typename Read> auto read(Read&& read) {
        std::lock_guard lock(lock_);
        startLocked();
        return read(std::as_const(snapshot_));
    }

private:
    bool startLocked();
    // Reads every announcement that has arrived, then tells the listener.
    void drain();
    // Applies one announcement; returns the notice it is worth, if any.
    std::optional<MidiNotification> applyLocked(const snd_seq_event_t& event);
    std::optional<AlsaClientInfo> readClientLocked(int client);
    void readAllLocked(bool renew);

    Listener listener_;
    std::mutex lock_; // guards everything below but the thread, which is joined without it
    snd_seq_t* seq_ = nullptr;
    int stopFd_ = -1;
    std::chrono::steady_clock::time_point nextAttempt_;
    AlsaSnapshot snapshot_;
    std::thread reader_;
};

} // namespace ostrel
