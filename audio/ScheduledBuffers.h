#pragma once

#include "audio/AudioOutput.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <thread>

namespace ostrel {

// The player's queue between one scheduling thread and a device's real-time callback. The
// callback never locks, allocates or frees: buffers travel to it through a lock-free ring, and
// back through a second one to a thread of this object's own, which runs their `consumed`
// callbacks and frees them.
//
// Producer side (schedule, play, stop, skipTo, isPlaying): one thread at a time.
// Consumer side (beginPeriod, pull, endPeriod, dropAll): the device callback, or, while the
// device is stopped, whoever stopped it.
class ScheduledBuffers {
public:
    explicit ScheduledBuffers(std::size_t capacity = 32768);
    // Runs `consumed` of everything still held.
    ~ScheduledBuffers();
    ScheduledBuffers(const ScheduledBuffers&) = delete;
    ScheduledBuffers& operator=(const ScheduledBuffers&) = delete;

    // When the ring is full the buffer is dropped and `consumed` runs at once on the caller's
    // thread.
    void schedule(AudioBuffer buffer, AudioPlayer::Consumed consumed);
    void play();
    void stop();
    // At the next period, drops whole buffers from the front as long as at least `frames` frames
    // stay; the latest request wins.
    void skipTo(std::int64_t frames);
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
    // Frames scheduled and not yet handed out or dropped.
    std::int64_t unplayed() const { return unplayed_.load(std::memory_order_acquire); }

    // At the start of each device period: lets go of what a stop or a skip dropped. True when
    // audio was dropped since the last period, so the caller forgets what it held of the old.
    bool beginPeriod();
    // Up to `frames` frames into `out`, interleaved in `channels` channels; the frames written.
    // Nothing while stopped; fewer when the queue runs dry.
    std::size_t pull(float* out, std::size_t frames, int channels);
    // At the end of each device period: has the consumed buffers reported.
    void endPeriod();
    // Lets go of everything; for when the device has stopped.
    void dropAll();

private:
    struct Node {
        AudioBuffer buffer;
        AudioPlayer::Consumed consumed;
        std::uint64_t epoch = 0;
    };

    bool release(Node* node);
    bool dropStopped();
    bool skip(std::int64_t keep);
    void reap();

    boost::lockfree::spsc_queue<Node*> scheduled_;
    boost::lockfree::spsc_queue<Node*> done_;
    std::atomic<bool> playing_{false};
    // Raised by every stop: buffers scheduled before it are dropped by the consumer.
    std::atomic<std::uint64_t> epoch_{0};
    // Frames scheduled and not yet handed out or dropped.
    std::atomic<std::int64_t> unplayed_{0};
    // A skip's frames to keep; negative when none is asked for.
    std::atomic<std::int64_t> skipTo_{-1};

    // Consumer side only.
    Node* current_ = nullptr;
    std::size_t offset_ = 0;
    std::uint64_t seenEpoch_ = 0;
    bool released_ = false;

    std::counting_semaphore<> wake_{0};
    std::atomic<bool> quit_{false};
    std::thread reaper_;
};

} // namespace ostrel
