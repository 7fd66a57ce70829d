/*
 * Joins the player's queue in ScheduledBuffers to a device that a subclass opens and closes, and
 * passes the device's reports on to the functions set for them. Those functions are called without
 * a lock, so they must not be replaced while the device runs.
 */
#include "audio/BufferedAudioOutput.h"

namespace ostrel {

std::expected<void, AudioOutputError> BufferedAudioOutput::start() {
    if (isOpen()) {
        return {};
    }
    {
        // Cleared before open(), so a failure the new device reports while opening is not wiped.
        std::lock_guard lock(failureLock_);
        failure_.reset();
    }
    auto opened = open();
    if (!opened) {
        close();
    }
    return opened;
}

void BufferedAudioOutput::stopEngine() {
    buffers_.stop();
    close();
    // The device's thread has gone: this thread is now the only one on the consumer side.
    buffers_.dropAll();
}

void BufferedAudioOutput::schedule(AudioBuffer buffer, Consumed consumed) {
    buffers_.schedule(std::move(buffer), std::move(consumed));
}

void BufferedAudioOutput::play() {
    buffers_.play();
}

void BufferedAudioOutput::stop() {
    buffers_.stop();
}

void BufferedAudioOutput::skipTo(std::int64_t frames) {
    buffers_.skipTo(frames);
}

bool BufferedAudioOutput::isPlaying() const {
    return buffers_.isPlaying();
}

std::optional<std::string> BufferedAudioOutput::failure() const {
    std::lock_guard lock(failureLock_);
    return failure_;
}

// Only the first failure since start() wakes the listener. The lock is released first, because the
// listener may call failure(), which takes it again.
void BufferedAudioOutput::fail(const std::string& reason) {
    {
        std::lock_guard lock(failureLock_);
        if (failure_) {
            return;
        }
        failure_ = reason;
    }
    if (wake_) {
        wake_();
    }
}

void BufferedAudioOutput::underran() const {
    if (underrun_) {
        underrun_();
    }
}

void BufferedAudioOutput::periodChanged() const {
    if (periodChange_) {
        periodChange_();
    }
}

} // namespace ostrel
