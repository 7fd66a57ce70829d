#include "sim/emulator/AudioPacer.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::int64_t nsPerSecond = 1'000'000'000;

// Frames whose time has passed after `elapsedNs`. Seconds and the rest are scaled apart, so the
// product stays far inside 64 bits however long the emulator runs.
std::int64_t framesElapsed(std::int64_t elapsedNs) {
    return elapsedNs / nsPerSecond * AudioPacer::sampleRate +
           elapsedNs % nsPerSecond * AudioPacer::sampleRate / nsPerSecond;
}

// The first time at which `frames` frames have passed since the start.
std::int64_t nsForFrames(std::int64_t frames) {
    std::int64_t rest = frames % AudioPacer::sampleRate;
    return frames / AudioPacer::sampleRate * nsPerSecond +
           (rest * nsPerSecond + AudioPacer::sampleRate - 1) / AudioPacer::sampleRate;
}

} // namespace

AudioPacer::AudioPacer(std::int64_t startNs) : startNs_(startNs) {}

std::int64_t AudioPacer::packetsDue(std::int64_t nowNs) {
    if (nowNs <= startNs_) {
        return 0;
    }
    std::int64_t total = framesElapsed(nowNs - startNs_) / packetFrames;
    if (total <= packetsCounted_) {
        return 0;
    }
    // Packets beyond the catch-up are counted as dropped, never sent later.
    std::int64_t due = std::min(total - packetsCounted_, maxCatchUpPackets);
    packetsCounted_ = total;
    return due;
}

std::int64_t AudioPacer::nextDueNs(std::int64_t packets) const {
    return startNs_ +
           nsForFrames((packetsCounted_ + std::max<std::int64_t>(packets, 1)) * packetFrames);
}

} // namespace ostrel
