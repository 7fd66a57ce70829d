#pragma once

#include "audio/AudioOutput.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A device that exists only in virtual time: it consumes its scheduled buffers at a chosen rate
// as the owner advances its clock, so drift and buffering run minutes of audio in milliseconds.
// With a period it takes that many frames at a time, as a device's callback does; a stall is
// time the owner lets pass without advancing it.
// The `consumed` callbacks run on the thread that calls advance(), standing in for the device's.
// Safe to use from any thread.
class ClockedAudioOutput : public AudioOutput {
public:
    explicit ClockedAudioOutput(double framesPerSecond = 44100,
                                std::optional<AudioOutputError> startError = std::nullopt,
                                std::int64_t periodFrames = 0);

    // Plays `elapsed` of virtual time: the frames the rate allows while playing, taken from the
    // buffers in order; frames due while nothing is queued are missed. Gives the frames played.
    std::int64_t advance(std::chrono::nanoseconds elapsed);

    // Frames the device wanted while playing that the queue did not have.
    std::int64_t framesMissed() const;
    std::int64_t framesScheduled() const;
    // Every setIdle() so far, in order.
    std::vector<bool> idleChanges() const;

    // The device goes away, as a sound server that ends does: it stops, drops what it holds, says
    // why in failure() and cannot be started until it comes back.
    void lose(const std::string& reason);
    void comeBack();

    std::expected<void, AudioOutputError> start() override;
    void stopEngine() override;
    std::string name() const override { return "clocked test output"; }
    double sampleRate() const override { return rate_; }
    int channels() const override { return 2; }
    double latencySeconds() const override { return 0; }
    std::int64_t periodFrames() const override { return period_; }
    std::optional<std::string> failure() const override;
    void onFailure(std::function<void()> wake) override;

    void schedule(AudioBuffer buffer, Consumed consumed) override;
    void play() override;
    void stop() override;
    void skipTo(std::int64_t frames) override;
    bool isPlaying() const override;
    std::int64_t framesWaiting() const override;
    void setIdle(bool idle) override;

private:
    struct Scheduled {
        std::int64_t frames = 0;
        Consumed consumed;
    };

    // Under the lock: drops every queued buffer, keeping its callback for the next advance().
    void dropLocked();

    const double rate_;
    const std::optional<AudioOutputError> startError_;
    const std::int64_t period_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool playing_ = false;
    std::deque<Scheduled> queue_;
    std::int64_t offset_ = 0; // frames of the front buffer already played
    double owed_ = 0;         // fraction of a frame carried to the next advance
    std::vector<Consumed> dropped_;
    std::optional<std::int64_t> skipTo_;
    std::int64_t missed_ = 0;
    std::int64_t scheduled_ = 0;
    std::function<void()> wake_;
    std::optional<std::string> failure_;
    bool gone_ = false;
    bool idle_ = false;
    std::vector<bool> idleChanges_;
};

} // namespace ostrel
