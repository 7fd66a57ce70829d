#pragma once

#include "audio/AudioBuffer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// Why the audio device could not be started, in the words a user is shown.
struct AudioOutputError {
    std::string text;
    const std::string& description() const { return text; }
};

// A player of scheduled buffers: they play one after another, in the order given, while it plays;
// while it is stopped they wait. Called from one thread at a time (native audio's queue).
class AudioPlayer {
public:
    using Consumed = std::function<void()>;

    virtual ~AudioPlayer() = default;

    // Queues the buffer behind those already scheduled. `consumed` runs once its last frame has
    // been handed to the device, or once the player has been stopped with it still queued; it
    // runs on a thread of the player's own, never the caller's, and must not block.
    virtual void schedule(AudioBuffer buffer, Consumed consumed) = 0;
    virtual void play() = 0;
    // Drops everything scheduled (their `consumed` still runs) and stops playing.
    virtual void stop() = 0;
    // Drops whole buffers from the front, oldest first, as long as at least `frames` frames stay
    // scheduled (their `consumed` still runs); takes effect when the device next takes audio, and
    // a later request replaces one not yet carried out.
    virtual void skipTo(std::int64_t frames) = 0;
    // True from play() to stop(), whether or not anything is left to play.
    virtual bool isPlaying() const = 0;
    // While idle the stream is silence and nothing is scheduled: the device may keep a long
    // buffer of silence and wake rarely. Leaving idle drops the silence it holds and returns to
    // its small buffer at once, so what is scheduled next plays as promptly as ever. A device
    // whose buffer is fixed ignores it; every start() opens the small buffer.
    virtual void setIdle(bool idle) { static_cast<void>(idle); }
    // The frames scheduled that the device has not yet taken, as its last request left them.
    // `consumed` runs only once a buffer's last frame is taken, so the count kept from it stands
    // up to a whole buffer above this while that buffer plays.
    virtual std::int64_t framesWaiting() const = 0;
};

// The device under the player: opened and started by start(), closed by stopEngine(). The
// player plays only while the engine runs.
class AudioOutput : public AudioPlayer {
public:
    virtual std::expected<void, AudioOutputError> start() = 0;
    // Stops the player too. Waits until the device no longer asks for audio.
    virtual void stopEngine() = 0;

    // What the output is, for the log: the audio system and the device's name.
    virtual std::string name() const = 0;
    // Of the running device.
    virtual double sampleRate() const = 0;
    virtual int channels() const = 0;
    // The time from a frame's hand-over to the device to its sound, as the device reports it.
    virtual double latencySeconds() const = 0;
    // The most stream frames the device takes at a time, once running: a queue shorter than this
    // runs dry between its requests.
    virtual std::int64_t periodFrames() const = 0;
    // What the thread that feeds the device was granted when asked for real-time priority (see
    // raiseThreadPriority), for the log; empty where no thread of ours feeds it.
    virtual std::string devicePriority() const { return {}; }

    // Why the started device stopped taking audio by itself (its sound server gone, its stream
    // failed), once it has; none while it runs. It stays so until stopEngine() and start() open
    // it again. A device that cannot fail this way never says so.
    virtual std::optional<std::string> failure() const { return std::nullopt; }
    // `wake` runs, on a thread of the device's, each time failure() may have become something; it
    // must not block. Set before start().
    virtual void onFailure(std::function<void()> wake) { static_cast<void>(wake); }
    // `wake` runs, on a thread of the device's but never its real-time one, each time the device
    // itself missed a period and a gap sounded whatever the queue held (JACK's xruns); it must
    // not block. Set before start(). A device that does not report this never calls it.
    virtual void onUnderrun(std::function<void()> wake) { static_cast<void>(wake); }
    // `wake` runs, on a thread of the device's but never its real-time one, each time
    // periodFrames() may have changed while the device runs (JACK's buffer size set anew by the
    // user); it must not block. Set before start(). A device whose period is fixed never calls it.
    virtual void onPeriodChange(std::function<void()> wake) { static_cast<void>(wake); }
};

} // namespace ostrel
