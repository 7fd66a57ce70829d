#include "audio/NativeAudioCore.h"

#include "config/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel {

std::chrono::nanoseconds NativeAudioCore::steadyClock() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

NativeAudioCore::NativeAudioCore(AudioPlayer& player, Completion completion, Clock clock)
    : player_(player), completion_(std::move(completion)), clock_(std::move(clock)) {}

void NativeAudioCore::activate(std::optional<std::int64_t> setting) {
    const std::int64_t value = setting.value_or(0);
    targetFrames_ = value < 1 ? defaultTarget : value;
    active_ = true;
}

std::optional<std::string> NativeAudioCore::fitDevicePeriod(std::int64_t frames) {
    devicePeriod_ = std::max<std::int64_t>(frames, 0);
    const auto* fit =
        std::ranges::find_if(choices, [&](std::int64_t choice) { return choice >= frames; });
    smallestTarget_ = devicePeriod_ == 0 ? 0 : fit != choices.end() ? *fit : devicePeriod_;
    return periodNote();
}

std::optional<std::string> NativeAudioCore::periodNote() const {
    if (targetFrames_ >= smallestTarget_) {
        return std::nullopt;
    }
    return "NATIVE AUDIO the device takes " + std::to_string(devicePeriod_) +
           " frames at a time: playing at a target of " + std::to_string(smallestTarget_) +
           " frames, not " + std::to_string(targetFrames_);
}

std::optional<std::int64_t> NativeAudioCore::connect() {
    if (!active_) {
        return std::nullopt;
    }
    playbackFrom_ = framesReceived_;
    silentFrames_ = 0;
    ++queueGeneration_;
    return ++generation_;
}

void NativeAudioCore::connectionFailed() {
    endIdle();
    ++generation_;
    ++queueGeneration_;
    player_.stop();
    resetStream();
}

void NativeAudioCore::deactivate() {
    endIdle();
    active_ = false;
    lost_ = false;
    ++generation_;
    ++queueGeneration_;
    player_.stop();
    resetStream();
}

std::optional<std::string> NativeAudioCore::outputLost(const std::string& reason) {
    if (!active_ || lost_) {
        return std::nullopt;
    }
    lost_ = true;
    reopenAt_ = clock_() + reopenEvery;
    ++queueGeneration_;
    player_.stop();
    // The stream goes on; the output is opened afresh, at its small buffer.
    idle_ = false;
    resetQueue();
    waitingWhilePlaying_.reset();
    correcting_ = 0;
    return "NATIVE AUDIO output lost: " + reason + "; trying again every " +
           std::to_string(reopenEvery.count()) + " s";
}

std::optional<std::chrono::nanoseconds> NativeAudioCore::untilReopen() const {
    if (!lost_) {
        return std::nullopt;
    }
    return std::max(reopenAt_ - clock_(), std::chrono::nanoseconds{0});
}

void NativeAudioCore::reopenFailed() {
    reopenAt_ = clock_() + reopenEvery;
}

std::string NativeAudioCore::outputBack(const std::string& name) {
    lost_ = false;
    return "NATIVE AUDIO output back: " + name;
}

void NativeAudioCore::resetStream() {
    resetQueue();
    pending_.clear();
    waitingWhilePlaying_.reset();
}

void NativeAudioCore::resetQueue() {
    queued_ = 0;
    skipping_ = false;
    slowToTrimSince_.reset();
    dryWaiting_.reset();
}

// What is queued plays out (it is silence too); from now on the device makes its own.
void NativeAudioCore::enterIdle() {
    idle_ = true;
    dryWaiting_.reset();
    correcting_ = 0;
    player_.setIdle(true);
}

// The stream sounds again: playback begins afresh, as promptly as in the middle of playing (see
// enqueue, which then has the device drop its silence), with the first second again not held
// against the target while the device settles at its small buffer.
void NativeAudioCore::leaveIdle() {
    idle_ = false;
    ++queueGeneration_;
    player_.stop();
    resetQueue();
    correcting_ = 0;
    playbackFrom_ = framesReceived_;
    resuming_ = true;
}

// An average over the last few dozen messages: the jitter of a sound server's requests moves each
// reading by a period or two. The first second of playback is left out: a device settling at its
// small buffer after an idle may take nothing for a while, and the queue that piles up meanwhile is
// not what it holds while playing (taken in, each return from idle would wait longer than the one
// before).
void NativeAudioCore::noteWaiting() {
    if (framesReceived_ - playbackFrom_ < dryRunGrace) {
        return;
    }
    const auto waiting = static_cast<double>(player_.framesWaiting());
    waitingWhilePlaying_ = waitingWhilePlaying_
                               ? *waitingWhilePlaying_ + (waiting - *waitingWhilePlaying_) / 32
                               : waiting;
}

void NativeAudioCore::endIdle() {
    if (std::exchange(idle_, false)) {
        player_.setIdle(false);
    }
}

std::optional<std::string> NativeAudioCore::enqueue(std::span<const std::uint8_t> bytes,
                                                    std::int64_t generation) {
    if (!isCurrent(generation)) {
        return std::nullopt;
    }
    // Message boundaries need not fall on frames: the 0 to 3 bytes of a split frame wait for the
    // next message, in front of which they belong.
    const std::size_t total = pending_.size() + bytes.size();
    const std::size_t whole = total / 4 * 4;
    if (whole == 0) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return std::nullopt;
    }
    // Only the frames that fit under the cap are copied and decoded (none while the output is
    // lost); the rest of the message is dropped as it stands, so a message far bigger than the
    // room left costs no more than one that fits.
    const std::size_t room =
        queued_ < maxQueued && !lost_ ? static_cast<std::size_t>(maxQueued - queued_) * 4 : 0;
    const std::size_t taken = std::min(whole, room);
    const std::size_t fromPending = std::min(pending_.size(), taken);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(taken);
    chunk.insert(chunk.end(), pending_.begin(), pending_.begin() + fromPending);
    chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + (taken - fromPending));
    // With whole frames in hand the split frame's bytes all come from this message.
    const auto split = bytes.last(total - whole);
    pending_.assign(split.begin(), split.end());
    if (chunk.empty()) {
        return std::nullopt;
    }
    auto decoded = decode(chunk, AudioFormat::standard());
    if (!decoded) {
        return std::nullopt;
    }
    const bool silent = isSilent(*decoded);
    silentFrames_ = silent ? silentFrames_ + decoded->frames : 0;
    if (!idle_ && silent && silentFrames_ >= idleAfter && player_.isPlaying()) {
        enterIdle();
    }
    if (idle_ && silent) {
        framesReceived_ += decoded->frames;
        return std::nullopt;
    }
    if (idle_) {
        leaveIdle();
    }
    std::optional<std::string> line = countDryRun();
    if (!line) {
        line = returnIfSteady();
    }
    AudioBuffer buffer = std::move(*decoded);
    if (player_.isPlaying()) {
        noteWaiting();
        if (auto skip = skipIfFarAbove(buffer.frames)) {
            line = std::move(skip);
        }
        buffer = correctDrift(std::move(buffer));
    } else {
        correcting_ = 0;
    }

    const std::int64_t frames = buffer.frames;
    framesReceived_ += frames;
    for (const auto& channel : buffer.samples) {
        for (float sample : channel) {
            peak_ = std::max(peak_, std::fabs(sample));
        }
    }
    // Playback starts once the target is buffered. The queue left when the next message comes is
    // then what was there before this one: below the cushion, silence ahead of this buffer makes
    // it up, or a target of one message would run dry at every message a little late. Back from
    // idle it starts at once, behind as much silence as the device had yet to take when a message
    // came while playing, so the first sound after a silence is neither later nor earlier than any
    // other; before any such message, behind what the target leaves ahead of one.
    const bool resumes = std::exchange(resuming_, false);
    const bool starts = !player_.isPlaying() && (resumes || queued_ + frames >= targetInForce());
    if (resumes) {
        const std::int64_t ahead = waitingWhilePlaying_ ? std::llround(*waitingWhilePlaying_)
                                                        : targetInForce() + lift(frames) - frames;
        padWithSilence(std::max(ahead, cushion()));
    } else if (starts) {
        padWithSilence(std::max<std::int64_t>(cushion() - queued_, 0));
    }
    queued_ += frames;
    player_.schedule(std::move(buffer), completion_(frames, queueGeneration_));
    if (starts) {
        player_.play();
    }
    // Only now, with the sound in the queue: a device that refills its buffer at once takes it.
    if (resumes) {
        player_.setIdle(false);
    }
    return line;
}

// Trimming takes a frame per buffer out, under two hundred frames a second: a queue that a stalled
// or bursty device left further above the band would play late for seconds (a sound server that
// a busy machine holds up for 40 ms, and that does not make up for it, leaves over 1,700 frames
// too many: nine seconds of trimming). Past what a second of trimming takes out, whole buffers
// are dropped down to the target instead, one short skip in the sound, once the queue has stayed
// there for a quarter of a second: a device that only paused and then takes what it missed
// brings it back sooner by itself, and dropping would leave it nothing to take. So the queue is
// back in its band within a second whatever the device did. Nearer the band, where the jitter of
// a sound server's requests puts it now and then, trimming brings it back without a skip. The
// player reports the dropped buffers as consumed, which brings the queue down.
std::optional<std::string> NativeAudioCore::skipIfFarAbove(std::int64_t bufferFrames) {
    const std::int64_t raised = lift(bufferFrames);
    const std::int64_t target = targetInForce() + raised;
    const std::int64_t high = NativeAudioCore::band(targetInForce()).high + raised;
    if (queued_ <= high) {
        skipping_ = false;
        slowToTrimSince_.reset();
        return std::nullopt;
    }
    const std::int64_t trimmedInASecond =
        bufferFrames >= shortestResampled ? streamRate / bufferFrames : 0;
    // The count includes the buffer being played until its last frame is out, so it sits up to a
    // buffer above what is really waiting.
    const std::int64_t slowToTrim = high + trimmedInASecond + bufferFrames;
    if (queued_ <= slowToTrim) {
        slowToTrimSince_.reset();
        return std::nullopt;
    }
    if (!slowToTrimSince_) {
        slowToTrimSince_ = framesReceived_;
    }
    if (framesReceived_ - *slowToTrimSince_ < slowToTrimGrace) {
        return std::nullopt;
    }
    // Asked again at every buffer until the queue is back: a device that takes nothing for a
    // while carries out only the latest request once it runs again.
    player_.skipTo(target);
    if (std::exchange(skipping_, true)) {
        return std::nullopt;
    }
    ++skips_;
    return "NATIVE AUDIO queue at " + std::to_string(queued_) +
           " frames, far above its band: dropping to the target of " +
           std::to_string(targetInForce()) + " frames";
}

// Hysteresis: a correction starts outside the band and holds until the queue is back near the
// target, so the queue does not flutter across one threshold a frame at a time. The count it
// looks at includes the buffer being played until its last frame is out, so it stands up to a
// message above what is really left: where the target is a message or less, that is all the
// target holds, and the queue is held by what the device has yet to take instead, between its
// cushion and as much again, widened by a second period: what is left when a message comes swings
// by what the device took last, and a server may take two periods at once (PipeWire does).
// Anywhere, a queue found below its cushion is about to run dry, and the buffer is stretched.
AudioBuffer NativeAudioCore::correctDrift(AudioBuffer buffer) {
    const auto band = NativeAudioCore::band(targetInForce());
    const std::int64_t waiting = player_.framesWaiting();
    if (lift(buffer.frames) > 0) {
        const std::int64_t ceiling = cushion() + latenessAllowance + 2 * devicePeriod_;
        correcting_ = waiting < cushion() ? +1 : waiting > ceiling ? -1 : 0;
    } else if (queued_ > band.high) {
        correcting_ = -1;
    } else if (queued_ < band.low) {
        correcting_ = +1;
    } else if ((correcting_ == -1 && queued_ <= band.settle) ||
               (correcting_ == +1 && queued_ >= band.settleLow)) {
        correcting_ = 0;
    }
    const std::int64_t step = correcting_ == 0 && waiting < cushion() ? +1 : correcting_;
    if (step == 0 || buffer.frames < shortestResampled) {
        return buffer;
    }
    auto resampled = resample(buffer, buffer.frames + step, AudioFormat::standard());
    if (!resampled) {
        return buffer;
    }
    ++(step < 0 ? trimmed_ : stretched_);
    return std::move(*resampled);
}

void NativeAudioCore::consumed(std::int64_t frames, std::int64_t generation) {
    if (!active_ || generation != queueGeneration_) {
        return;
    }
    const std::int64_t left = queued_ - frames;
    queued_ = std::max<std::int64_t>(left, 0);
    // Idle, the queue runs out by design.
    if (left > 0 || !player_.isPlaying() || idle_) {
        return;
    }
    ++underruns_;
    if (framesReceived_ - playbackFrom_ >= dryRunGrace) {
        dryWaiting_ = clock_();
    }
}

void NativeAudioCore::deviceUnderran() {
    if (active_ && !lost_) {
        ++underruns_;
    }
}

// Called as the stream sends again, before its frames are scheduled. A queue that ran dry while
// the stream was late by no more than a target can cover is the machine's doing; a longer silence
// is the stream's, and is not held against the target. The queue starts again from its target
// then, as at the start of playback: fed from empty at the stream's own pace it would run dry
// over and over until stretching had grown it.
std::optional<std::string> NativeAudioCore::countDryRun() {
    const auto since = std::exchange(dryWaiting_, std::nullopt);
    if (!since) {
        return std::nullopt;
    }
    if (clock_() - *since > streamStall) {
        padWithSilence(targetInForce());
        return std::nullopt;
    }
    steadySince_ = framesReceived_;
    return raiseIfOftenDry();
}

std::int64_t NativeAudioCore::cushion() const {
    return devicePeriod_ + latenessAllowance;
}

std::int64_t NativeAudioCore::lift(std::int64_t bufferFrames) const {
    return std::max<std::int64_t>(bufferFrames + cushion() - targetInForce(), 0);
}

// The queue ran empty and the sound has a gap already, or nothing has played yet: a little
// silence there puts the queue where it is to be now.
void NativeAudioCore::padWithSilence(std::int64_t frames) {
    if (frames <= 0) {
        return;
    }
    if (auto silence = decode(std::vector<std::uint8_t>(frames * 4, 0), AudioFormat::standard())) {
        queued_ += frames;
        player_.schedule(std::move(*silence), completion_(frames, queueGeneration_));
    }
}

// A target the machine cannot feed in time crackles for as long as it is kept (a busy or
// virtualised machine delays the stream by more than 256 frames now and then). A queue that runs
// dry twice within half a minute takes the next larger choice instead, once per choice, and says
// so; the user's target stays as set and a new one starts afresh. Called with the queue empty,
// before the stream's next frames.
std::optional<std::string> NativeAudioCore::raiseIfOftenDry() {
    const std::int64_t now = framesReceived_;
    std::erase_if(dryAt_, [&](std::int64_t at) { return now - at > dryRunWindow; });
    dryAt_.push_back(now);
    const std::int64_t from = targetInForce();
    const auto* next =
        std::ranges::find_if(choices, [&](std::int64_t choice) { return choice > from; });
    if (std::ssize(dryAt_) < dryRunsToRaise || next == choices.end()) {
        return std::nullopt;
    }
    heldTarget_ = *next;
    dryAt_.clear();
    steadySince_ = now;
    correcting_ = 0;
    // Where stretching would take seconds to grow the queue to the new target.
    padWithSilence(heldTarget_ - from);
    return "NATIVE AUDIO the queue ran dry " + std::to_string(dryRunsToRaise) + " times within " +
           std::to_string(dryRunWindow / streamRate) + " s at a target of " + std::to_string(from) +
           " frames: " + targetsText();
}

// A machine busy for a while leaves a raised target behind that it no longer needs: after long
// enough without a dry run the target goes a step back towards the user's. One that then runs
// dry again is raised again, and stays there twice as long before the next try.
std::optional<std::string> NativeAudioCore::returnIfSteady() {
    if (heldTarget_ == 0) {
        return std::nullopt;
    }
    const std::int64_t from = targetInForce();
    // Doubled up to about a week, beyond which it no longer matters.
    const int returns = std::min(returnsFrom_[from], 14);
    const std::int64_t wait = firstReturnAfter << returns;
    if (framesReceived_ - steadySince_ < wait) {
        return std::nullopt;
    }
    ++returnsFrom_[from];
    const auto lower = std::ranges::find_if(choices.rbegin(), choices.rend(),
                                            [&](std::int64_t choice) { return choice < from; });
    const std::int64_t floor = std::max(targetFrames_, smallestTarget_);
    heldTarget_ = lower != choices.rend() && *lower > floor ? *lower : 0;
    dryAt_.clear();
    steadySince_ = framesReceived_;
    correcting_ = 0;
    return "NATIVE AUDIO no dry run for " + std::to_string(wait / streamRate) +
           " s at a target of " + std::to_string(from) + " frames: " + targetsText();
}

std::string NativeAudioCore::targetsText() const {
    return "playing at a target of " + std::to_string(targetInForce()) +
           " frames; the target set is " + std::to_string(targetFrames_) + " frames";
}

std::optional<std::string> NativeAudioCore::setTarget(std::int64_t frames) {
    if (frames == targetFrames_) {
        return std::nullopt;
    }
    targetFrames_ = frames;
    waitingWhilePlaying_.reset();
    heldTarget_ = 0;
    dryAt_.clear();
    returnsFrom_.clear();
    correcting_ = 0;
    return "NATIVE AUDIO buffer target set to " + std::to_string(frames) + " frames";
}

std::string NativeAudioCore::diagnostics() {
    std::string line =
        "NATIVE AUDIO received=" + std::to_string(framesReceived_) +
        " frames queued=" + std::to_string(queued_) + " peak=" + decimalText(peak_) +
        " playing=" + (player_.isPlaying() ? "true" : "false") +
        " target=" + std::to_string(targetInForce()) + " underruns=" + std::to_string(underruns_) +
        " trimmed=" + std::to_string(trimmed_) + " stretched=" + std::to_string(stretched_);
    peak_ = 0;
    return line;
}

NativeAudioCore::Counters NativeAudioCore::counters() const {
    return {queued_,  framesReceived_, underruns_, targetFrames_, correcting_,
            trimmed_, stretched_,      skips_,     peak_};
}

} // namespace ostrel
