/*
 * Plays a queue by time its caller supplies instead of a device's clock: advance() turns elapsed
 * time into frames, takes them from the front and counts those lacking. Of each buffer only the
 * length and its callback are kept, not the samples. Stopping or losing the device parks the
 * callbacks in dropped_, and the next advance() runs them on its caller's thread.
 */
#include "audio/ClockedAudioOutput.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel {

ClockedAudioOutput::ClockedAudioOutput(double framesPerSecond,
                                       std::optional<AudioOutputError> startError,
                                       std::int64_t periodFrames)
    : rate_(framesPerSecond), startError_(std::move(startError)), period_(periodFrames) {}

// Returns the frames taken from the queue. At 44100 frames a second with a period of 512, 20 ms
// makes 882 due: 512 are wanted and 370 stay owed. Another 10 ms makes 811 due, so 512 are wanted
// again and 299 stay owed.
std::int64_t ClockedAudioOutput::advance(std::chrono::nanoseconds elapsed) {
    std::vector<Consumed> finished;
    std::int64_t played = 0;
    {
        std::lock_guard lock(mutex_);
        // A skip is carried out once, even while stopped. With three buffers of 100, 40 frames of
        // the first played and 150 to keep, 260 are left: dropping the first leaves 200, but
        // dropping the second would leave 100, so it stays.
        if (auto keep = std::exchange(skipTo_, std::nullopt)) {
            std::int64_t left = 0;
            for (const auto& entry : queue_) {
                left += entry.frames;
            }
            left -= offset_;
            while (!queue_.empty() && left - (queue_.front().frames - offset_) >= *keep) {
                left -= queue_.front().frames - offset_;
                dropped_.push_back(std::move(queue_.front().consumed));
                queue_.pop_front();
                offset_ = 0;
            }
        }
        finished = std::exchange(dropped_, {});
        if (running_ && playing_) {
            // A device with a period takes whole periods at once, as its callback would.
            const double due = owed_ + rate_ * std::chrono::duration<double>(elapsed).count();
            // A period of zero or less counts as one frame, leaving only fractions owed.
            const auto step = static_cast<double>(std::max<std::int64_t>(period_, 1));
            auto wanted = static_cast<std::int64_t>(std::floor(due / step) * step);
            // Settled before the queue is read, so frames it cannot supply count as missed and are
            // not asked for again.
            owed_ = due - static_cast<double>(wanted);
            while (wanted > 0 && !queue_.empty()) {
                auto& front = queue_.front();
                const std::int64_t take = std::min(wanted, front.frames - offset_);
                offset_ += take;
                wanted -= take;
                played += take;
                if (offset_ == front.frames) {
                    finished.push_back(std::move(front.consumed));
                    queue_.pop_front();
                    offset_ = 0;
                }
            }
            // Idle, the device plays silence of its own.
            missed_ += idle_ ? 0 : wanted;
        }
    }
    // Run after the lock is released, since a callback may well schedule the next buffer here.
    for (auto& consumed : finished) {
        consumed();
    }
    return played;
}

std::int64_t ClockedAudioOutput::framesMissed() const {
    std::lock_guard lock(mutex_);
    return missed_;
}

void ClockedAudioOutput::setIdle(bool idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
    idleChanges_.push_back(idle);
}

std::vector<bool> ClockedAudioOutput::idleChanges() const {
    std::lock_guard lock(mutex_);
    return idleChanges_;
}

// A running total: playing or dropping buffers does not lower it.
std::int64_t ClockedAudioOutput::framesScheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::expected<void, AudioOutputError> ClockedAudioOutput::start() {
    if (startError_) {
        return std::unexpected(*startError_);
    }
    std::lock_guard lock(mutex_);
    // lose() sets the reason together with gone_, and failure_ is reset only past this check, so
    // it holds a value here.
    if (gone_) {
        return std::unexpected(AudioOutputError{*failure_});
    }
    failure_.reset();
    running_ = true;
    return {};
}

// The listener is copied under the lock and called after it, so it can call failure() at once.
void ClockedAudioOutput::lose(const std::string& reason) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        failure_ = reason;
        running_ = false;
        playing_ = false;
        dropLocked();
        wake = wake_;
    }
    if (wake) {
        wake();
    }
}

// Only lets start() succeed again; until then the device stays stopped and failure() keeps its
// reason.
void ClockedAudioOutput::comeBack() {
    std::lock_guard lock(mutex_);
    gone_ = false;
}

std::optional<std::string> ClockedAudioOutput::failure() const {
    std::lock_guard lock(mutex_);
    return running_ ? std::nullopt : failure_;
}

void ClockedAudioOutput::onFailure(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void ClockedAudioOutput::stopEngine() {
    std::lock_guard lock(mutex_);
    running_ = false;
    playing_ = false;
    dropLocked();
}

void ClockedAudioOutput::schedule(AudioBuffer buffer, Consumed consumed) {
    std::lock_guard lock(mutex_);
    scheduled_ += buffer.frames;
    queue_.push_back({buffer.frames, std::move(consumed)});
}

void ClockedAudioOutput::play() {
    std::lock_guard lock(mutex_);
    playing_ = true;
}

void ClockedAudioOutput::stop() {
    std::lock_guard lock(mutex_);
    playing_ = false;
    dropLocked();
}

void ClockedAudioOutput::skipTo(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    skipTo_ = frames;
}

bool ClockedAudioOutput::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

std::int64_t ClockedAudioOutput::framesWaiting() const {
    std::lock_guard lock(mutex_);
    // Leaves out the part of the front buffer already played. An empty queue has offset 0, so this
    // gives 0.
    std::int64_t frames = -offset_;
    for (const auto& entry : queue_) {
        frames += entry.frames;
    }
    return frames;
}

// The caller must hold mutex_, which is why the callbacks are parked rather than run here.
void ClockedAudioOutput::dropLocked() {
    for (auto& entry : queue_) {
        dropped_.push_back(std::move(entry.consumed));
    }
    queue_.clear();
    offset_ = 0;
}

} // namespace ostrel
