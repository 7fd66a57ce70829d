#pragma once

#include "audio/AudioOutput.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// Native audio's rules with no thread, socket or device of their own: the frames of the stream,
// the buffer target, the drift correction that keeps the queue around it, and the counters. Its
// owner calls it from one thread and passes in what the socket and the player report; the
// player it schedules on and the clock it reads are seams, so the rules run in virtual time
// against fakes.
class NativeAudioCore {
public:
    // Gives what the player calls once a buffer of `frames` frames, scheduled under the queue's
    // `generation`, has been consumed. The owner makes that bring the report back to its thread
    // and into consumed().
    using Completion =
        std::function<AudioPlayer::Consumed(std::int64_t frames, std::int64_t generation)>;
    // A monotonic clock.
    using Clock = std::function<std::chrono::nanoseconds()>;

    struct Counters {
        std::int64_t queued = 0;
        std::int64_t framesReceived = 0;
        std::int64_t underruns = 0;
        std::int64_t targetFrames = 0;
        std::int64_t correcting = 0;
        std::int64_t trimmed = 0;
        std::int64_t stretched = 0;
        // Times the queue was far above its band and dropped to the target at once.
        std::int64_t skips = 0;
        float peak = 0;

        bool operator==(const Counters&) const = default;
    };

    // The drift-correction thresholds around a buffer target.
    struct Band {
        std::int64_t half = 0;
        std::int64_t quarter = 0;
        std::int64_t low = 0;
        std::int64_t settleLow = 0;
        std::int64_t settle = 0;
        std::int64_t high = 0;
    };

    // The buffer targets offered to the user, in frames.
    static constexpr std::array<std::int64_t, 4> choices{256, 512, 1024, 2048};

    // How long `frames` of the stream last, rounded to the millisecond.
    static std::int64_t milliseconds(std::int64_t frames);
    // "256 (6 ms)": the menu text for a target.
    static std::string label(std::int64_t frames);
    static Band band(std::int64_t target);
    // Whole frames of the stream as a buffer in `format`; none for a partial frame or no frames.
    static std::optional<AudioBuffer> decode(std::span<const std::uint8_t> bytes,
                                             const AudioFormat& format);
    // No sample of the buffer is further from zero than one step of the stream's 16 bits.
    static bool isSilent(const AudioBuffer& buffer);
    // The buffer stretched linearly to `frames` frames; none below two frames on either side.
    static std::optional<AudioBuffer> resample(const AudioBuffer& buffer, std::int64_t frames,
                                               const AudioFormat& format);
    // Checks the decoding, resampling and band rules without opening a device; prints the pass
    // line and gives true, or prints what failed and gives false.
    static bool selfTest(std::ostream& out);

    static std::chrono::nanoseconds steadyClock();

    // The player must outlive the core.
    NativeAudioCore(AudioPlayer& player, Completion completion, Clock clock = steadyClock);

    // Becomes active with the buffer target from the user's setting (below 1, or none: 1024).
    void activate(std::optional<std::int64_t> setting);
    // The device takes `frames` frames at a time: a queue held below that runs dry between its
    // requests, so targets below it play at the smallest choice that holds it. Gives
    // periodNote().
    std::optional<std::string> fitDevicePeriod(std::int64_t frames);
    // What the last fitDevicePeriod() was told.
    std::int64_t devicePeriod() const { return devicePeriod_; }
    // The log line saying that the target is below what the device holds, while it is.
    std::optional<std::string> periodNote() const;
    // A new connection begins: its generation, or none while inactive. The queue's generation,
    // which the completions carry, moves with the connection's, and also at each loss of the
    // output, which empties the queue but keeps the stream.
    std::optional<std::int64_t> connect();
    // Whether a socket result of connection `generation` still counts.
    bool isCurrent(std::int64_t generation) const { return active_ && generation == generation_; }
    // The connection failed: its buffers, leftovers and later results no longer count.
    void connectionFailed();
    // Ends activity for good: every later result and completion is ignored.
    void deactivate();

    // The output stopped playing by itself (its sound server gone, its stream failed): the queue
    // is emptied, and the stream's frames are dropped until it is back. The log line, the first
    // time only.
    std::optional<std::string> outputLost(const std::string& reason);
    bool isOutputLost() const { return lost_; }
    // How long until the output is to be opened again, while it is lost.
    std::optional<std::chrono::nanoseconds> untilReopen() const;
    // Opening it again failed: the next try is a reopen period from now.
    void reopenFailed();
    // It opened again as `name`: the log line.
    std::string outputBack(const std::string& name);

    // The stream has been silent long enough that the player is no longer fed: see idleAfter.
    bool isIdle() const { return idle_; }

    // One binary message of connection `generation`; ignored when that is not the current one.
    // Only the frames that fit under maxQueued are taken; the rest of the message is dropped.
    // A log line when the queue was found far above its band and is being dropped to the target,
    // when it has run dry too often at the target in force and the next choice is taken, or when
    // a raised target goes back a step.
    std::optional<std::string> enqueue(std::span<const std::uint8_t> bytes,
                                       std::int64_t generation);
    // The player consumed a buffer of `frames` frames scheduled under the queue's `generation`.
    void consumed(std::int64_t frames, std::int64_t generation);
    // The device itself missed a period (JACK's xrun): an underrun, though not one held against
    // the target, since the queue was not what ran short and no larger one would have covered it.
    void deviceUnderran();

    // The log line for a new target, or none when it is the target already.
    std::optional<std::string> setTarget(std::int64_t frames);
    // The periodic diagnostics line; starts a new peak.
    std::string diagnostics();

    Counters counters() const;
    // The target the queue is held at: the user's, or the device's smallest, or the one taken
    // after the queue ran dry too often (until it goes back), whichever is the most.
    std::int64_t targetInForce() const {
        return std::max({targetFrames_, smallestTarget_, heldTarget_});
    }
    std::int64_t generation() const { return generation_; }
    bool isActive() const { return active_; }

    static constexpr std::int64_t defaultTarget = 1024;
    // Beyond this many queued frames input is dropped, bounding the delay whatever the sender's
    // rate (about 0.37 s).
    static constexpr std::int64_t maxQueued = 16384;
    // Buffers this long or shorter are never resampled: one frame in so few is an audible step.
    static constexpr std::int64_t shortestResampled = 65;
    // Running dry this often once playing means the machine cannot deliver in time for the
    // target: the next larger choice is taken. The first second of a connection, or of a return
    // from idle, does not count, nor does a queue that ran dry because the stream itself went
    // quiet for longer than the largest choice holds (the emulator stalled, or its stream was
    // cut): no target would have covered that, and the machine did not cause it.
    static constexpr std::int64_t dryRunsToRaise = 2;
    static constexpr std::int64_t dryRunWindow = 30 * streamRate;
    static constexpr std::int64_t dryRunGrace = streamRate;
    static constexpr std::chrono::nanoseconds streamStall{choices.back() * 1'000'000'000 /
                                                          streamRate};
    // A raised target goes back a step after this much of the stream without a dry run that
    // counts; each later return from the same target waits twice as long as the one before, so a
    // machine that cannot hold a target does not run dry at it every half minute.
    static constexpr std::int64_t firstReturnAfter = 30 * streamRate;
    // A stream silent for this long (in frames received) no longer feeds the player: the device
    // plays silence of its own from a long buffer (few wake-ups on either side) until the first
    // message that is not silent, which drops that silence and plays as promptly as any other.
    static constexpr std::int64_t idleAfter = streamRate;
    // A lost output is opened again this often until it plays.
    static constexpr std::chrono::seconds reopenEvery{1};
    // How long (in frames received) a queue may sit further above its band than a second of
    // trimming takes out before it is dropped to the target: a sound server held up for a moment
    // usually catches up by itself within a few of its periods.
    static constexpr std::int64_t slowToTrimGrace = streamRate / 4;
    // How late a message may come, beyond the device's period, before the queue runs dry at a
    // target no larger than a message (about a millisecond).
    static constexpr std::int64_t latenessAllowance = 32;

private:
    void resetStream();
    // What resetStream() resets but a frame split across messages, which still belongs together.
    void resetQueue();
    void noteWaiting();
    void enterIdle();
    void leaveIdle();
    void endIdle();
    std::optional<std::string> skipIfFarAbove(std::int64_t bufferFrames);
    std::optional<std::string> countDryRun();
    void padWithSilence(std::int64_t frames);
    // What the queue is to hold when the next message comes, at the least: the device's period,
    // which it takes at once, and a message that is a little late.
    std::int64_t cushion() const;
    // How far the queue is held above the target in force while messages of `bufferFrames`
    // frames come: where the target less a message would leave less than the cushion before the
    // next, by the difference; else 0.
    std::int64_t lift(std::int64_t bufferFrames) const;
    std::optional<std::string> raiseIfOftenDry();
    std::optional<std::string> returnIfSteady();
    std::string targetsText() const;
    AudioBuffer correctDrift(AudioBuffer buffer);

    AudioPlayer& player_;
    Completion completion_;
    Clock clock_;
    bool active_ = false;
    std::int64_t generation_ = 0;
    std::int64_t queueGeneration_ = 0;
    bool lost_ = false;
    std::chrono::nanoseconds reopenAt_{};
    std::int64_t queued_ = 0;
    std::vector<std::uint8_t> pending_;
    std::int64_t framesReceived_ = 0;
    float peak_ = 0;
    std::int64_t underruns_ = 0;
    std::int64_t targetFrames_ = defaultTarget;
    std::int64_t correcting_ = 0;
    std::int64_t trimmed_ = 0;
    std::int64_t stretched_ = 0;
    std::int64_t skips_ = 0;
    // Frames received since the last one that was not silent.
    std::int64_t silentFrames_ = 0;
    bool idle_ = false;
    // Set by leaving idle until the message that did so is scheduled.
    bool resuming_ = false;
    // What the device had yet to take as messages came while playing, on average.
    std::optional<double> waitingWhilePlaying_;
    // Set while a skip asked for has not yet brought the queue back into its band.
    bool skipping_ = false;
    // Where in the stream (frames received) the queue went past what a second of trimming takes
    // out, while it stays there.
    std::optional<std::int64_t> slowToTrimSince_;
    std::int64_t devicePeriod_ = 0;
    std::int64_t smallestTarget_ = 0;
    std::int64_t heldTarget_ = 0;
    // Where in the stream (frames received) playback last began (the connection, or the return
    // from idle), and where it ran dry since the target in force was taken.
    std::int64_t playbackFrom_ = 0;
    std::vector<std::int64_t> dryAt_;
    // When the queue last ran dry, while the stream has not sent anything since: whether that
    // counts is known once it sends again.
    std::optional<std::chrono::nanoseconds> dryWaiting_;
    // Where in the stream the target in force was taken or last ran dry in a way that counts.
    std::int64_t steadySince_ = 0;
    // Returns made so far from each raised target.
    std::map<std::int64_t, int> returnsFrom_;
};

} // namespace ostrel
