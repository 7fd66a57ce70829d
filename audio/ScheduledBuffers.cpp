#include "audio/ScheduledBuffers.h"

#include "platform/ThreadPriority.h"

#include <algorithm>
#include <utility>

namespace ostrel {

ScheduledBuffers::ScheduledBuffers(std::size_t capacity)
    : scheduled_(capacity), done_(capacity), reaper_([this] { reap(); }) {}

ScheduledBuffers::~ScheduledBuffers() {
    // The owner has stopped the device, so this thread is now the only consumer.
    dropAll();
    quit_.store(true, std::memory_order_release);
    wake_.release();
    reaper_.join();
}

void ScheduledBuffers::schedule(AudioBuffer buffer, AudioPlayer::Consumed consumed) {
    const std::int64_t frames = buffer.frames;
    auto* node =
        new Node{std::move(buffer), std::move(consumed), epoch_.load(std::memory_order_relaxed)};
    unplayed_.fetch_add(frames, std::memory_order_acq_rel);
    if (!scheduled_.push(node)) {
        unplayed_.fetch_sub(frames, std::memory_order_acq_rel);
        node->consumed();
        delete node;
    }
}

void ScheduledBuffers::play() {
    playing_.store(true, std::memory_order_release);
}

void ScheduledBuffers::stop() {
    playing_.store(false, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
}

void ScheduledBuffers::skipTo(std::int64_t frames) {
    skipTo_.store(std::max<std::int64_t>(frames, 0), std::memory_order_release);
}

// A buffer goes back only when the return ring has room; otherwise it stays where it is until a
// later period, so nothing is ever lost or blocked on.
bool ScheduledBuffers::release(Node* node) {
    if (!done_.push(node)) {
        return false;
    }
    released_ = true;
    return true;
}

bool ScheduledBuffers::beginPeriod() {
    const bool stopped = dropStopped();
    const auto keep = skipTo_.exchange(-1, std::memory_order_acq_rel);
    const bool skipped = keep >= 0 && skip(keep);
    return stopped || skipped;
}

// Lets go of the buffers a stop dropped; true once it has, false when there was nothing to do or
// the return ring is full (the next period tries again, playing nothing meanwhile).
bool ScheduledBuffers::dropStopped() {
    const auto epoch = epoch_.load(std::memory_order_acquire);
    if (epoch == seenEpoch_) {
        return false;
    }
    if (current_ && current_->epoch < epoch) {
        const auto left = current_->buffer.frames - static_cast<std::int64_t>(offset_);
        if (!release(current_)) {
            return false;
        }
        unplayed_.fetch_sub(left, std::memory_order_acq_rel);
        current_ = nullptr;
    }
    while (scheduled_.read_available() > 0 && scheduled_.front()->epoch < epoch) {
        const auto frames = scheduled_.front()->buffer.frames;
        if (!release(scheduled_.front())) {
            return false;
        }
        unplayed_.fetch_sub(frames, std::memory_order_acq_rel);
        scheduled_.pop();
    }
    seenEpoch_ = epoch;
    return true;
}

// Drops the oldest whole buffers, the one being played first, while `keep` frames would still
// stay; true when anything was dropped.
bool ScheduledBuffers::skip(std::int64_t keep) {
    if (seenEpoch_ != epoch_.load(std::memory_order_acquire)) {
        return false; // a stop not yet applied drops everything anyway
    }
    bool dropped = false;
    for (;;) {
        Node* front = current_;
        std::int64_t frames = 0;
        if (front) {
            frames = front->buffer.frames - static_cast<std::int64_t>(offset_);
        } else if (scheduled_.read_available() > 0) {
            front = scheduled_.front();
            frames = front->buffer.frames;
        } else {
            return dropped;
        }
        if (unplayed_.load(std::memory_order_acquire) - frames < keep || !release(front)) {
            return dropped;
        }
        unplayed_.fetch_sub(frames, std::memory_order_acq_rel);
        if (front == current_) {
            current_ = nullptr;
        } else {
            scheduled_.pop();
        }
        dropped = true;
    }
}

std::size_t ScheduledBuffers::pull(float* out, std::size_t frames, int channels) {
    // A stop not yet applied by beginPeriod() leaves old buffers at the front: play none of them.
    if (!isPlaying() || seenEpoch_ != epoch_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::size_t written = 0;
    while (written < frames) {
        if (!current_) {
            // Only take a buffer that can be handed back once played.
            if (done_.write_available() == 0 || !scheduled_.pop(current_)) {
                break;
            }
            offset_ = 0;
        }
        const auto& samples = current_->buffer.samples;
        const auto available = static_cast<std::size_t>(current_->buffer.frames) - offset_;
        const std::size_t count = std::min(frames - written, available);
        const auto lastChannel = samples.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                const auto& channel = samples[std::min(static_cast<std::size_t>(c), lastChannel)];
                out[(written + i) * static_cast<std::size_t>(channels) +
                    static_cast<std::size_t>(c)] = channel[offset_ + i];
            }
        }
        written += count;
        offset_ += count;
        unplayed_.fetch_sub(static_cast<std::int64_t>(count), std::memory_order_acq_rel);
        if (offset_ == static_cast<std::size_t>(current_->buffer.frames)) {
            release(current_);
            current_ = nullptr;
        }
    }
    return written;
}

void ScheduledBuffers::endPeriod() {
    if (std::exchange(released_, false)) {
        wake_.release();
    }
}

void ScheduledBuffers::dropAll() {
    // Off the real-time path: waiting for the reaper to make room is fine here.
    while (current_ || scheduled_.read_available() > 0) {
        const auto left =
            current_ ? current_->buffer.frames - static_cast<std::int64_t>(offset_) : 0;
        if (current_ && release(current_)) {
            unplayed_.fetch_sub(left, std::memory_order_acq_rel);
            current_ = nullptr;
        }
        Node* node = nullptr;
        while (done_.write_available() > 0 && scheduled_.pop(node)) {
            unplayed_.fetch_sub(node->buffer.frames, std::memory_order_acq_rel);
            release(node);
        }
        endPeriod();
        std::this_thread::yield();
    }
}

// The reports of consumed buffers are what the queue's count comes down by: reported late, the
// count would look high and the queue be trimmed or skipped for audio already played.
void ScheduledBuffers::reap() {
    raiseThreadPriority(ThreadPriorityLevel::raised);
    for (;;) {
        wake_.acquire();
        Node* node = nullptr;
        while (done_.pop(node)) {
            node->consumed();
            delete node;
        }
        if (quit_.load(std::memory_order_acquire)) {
            return;
        }
    }
}

} // namespace ostrel
