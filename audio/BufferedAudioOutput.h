#pragma once

#include "audio/AudioOutput.h"
#include "audio/ScheduledBuffers.h"

#include <mutex>

namespace ostrel {

// A real device fed from ScheduledBuffers by a thread of the device's own: the player's side is
// the buffers', and a device that fails half way through opening is closed again. Subclasses open
// and close the device and take frames from `buffers_` on its thread; each calls stopEngine() in
// its own destructor, while its close() can still run.
class BufferedAudioOutput : public AudioOutput {
public:
    std::expected<void, AudioOutputError> start() final;
    void stopEngine() final;

    void schedule(AudioBuffer buffer, Consumed consumed) final;
    void play() final;
    void stop() final;
    void skipTo(std::int64_t frames) final;
    bool isPlaying() const final;
    std::int64_t framesWaiting() const final { return buffers_.unplayed(); }

    std::optional<std::string> failure() const final;
    void onFailure(std::function<void()> wake) final { wake_ = std::move(wake); }
    void onUnderrun(std::function<void()> wake) final { underrun_ = std::move(wake); }
    void onPeriodChange(std::function<void()> wake) final { periodChange_ = std::move(wake); }

protected:
    virtual bool isOpen() const = 0;
    virtual std::expected<void, AudioOutputError> open() = 0;
    // Must return only once the device's thread no longer takes from the buffers; also after an
    // open() that failed part way.
    virtual void close() = 0;
    // From the device's thread, once the running device has stopped by itself; the first reason
    // holds.
    void fail(const std::string& reason);
    // From a thread of the device's, not its real-time one: the device missed a period.
    void underran() const;
    // From a thread of the device's, not its real-time one: periodFrames() has changed.
    void periodChanged() const;

    ScheduledBuffers buffers_;

private:
    std::function<void()> wake_;
    std::function<void()> underrun_;
    std::function<void()> periodChange_;
    mutable std::mutex failureLock_;
    std::optional<std::string> failure_;
};

} // namespace ostrel
