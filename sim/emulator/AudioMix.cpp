#include "sim/emulator/AudioMix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;
constexpr double fullScale = 32767;

// One voice at full velocity peaks at half scale, so two hard hits together still do not clip.
constexpr double voicePeak = 0.5;
// The steady test tone sits well below a hit, loud enough to measure, quiet enough to mix.
constexpr double toneLevel = 0.25;

// A 5 ms rise: a voice that started at full level would click.
constexpr std::int64_t attackFrames = AudioMix::sampleRate / 200;
// Exponential decay with a 60 ms time constant: heard for about 0.4 s (-60 dB at 0.41 s).
constexpr double decaySeconds = 0.06;
const double decayPerFrame = std::exp(-1.0 / (decaySeconds * AudioMix::sampleRate));
// A voice is dropped once it cannot move the 16-bit output by a step, so it ends without a click.
constexpr double inaudible = 0.5 / fullScale;

// A fundamental with a soft second harmonic: a little brighter than a sine, still crossing zero
// twice per period. The sum peaks at about 1.1365, so dividing by this keeps it within ±1.
constexpr double harmonic = 0.3;
constexpr double timbrePeak = 1.137;

// Semitones of a major scale over two octaves, one per pad.
constexpr std::array<int, AudioMix::pads> scale{0,  2,  4,  5,  7,  9,  11, 12,
                                                14, 16, 17, 19, 21, 23, 24, 26};
constexpr double baseHz = 220;

// Pads sit in four columns; each column is panned a little further right.
constexpr int columns = 4;
constexpr double panSpread = 0.3;

double wrapPhase(double phase) {
    return phase >= twoPi ? phase - twoPi : phase;
}

std::int16_t toSample(double value) {
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * fullScale));
}

} // namespace

AudioMix::AudioMix(std::optional<double> toneHz) {
    voices_.reserve(maxVoices);
    if (toneHz) {
        toneStep_ = twoPi * *toneHz / sampleRate;
    }
}

double AudioMix::padFrequency(int pad) {
    return baseHz * std::exp2(scale.at(static_cast<std::size_t>(pad)) / 12.0);
}

bool AudioMix::hit(int pad, int velocity) {
    if (pad < 0 || pad >= pads || velocity < 1 || velocity > 127) {
        return false;
    }
    double pan = static_cast<double>(pad % columns) / (columns - 1);
    Voice voice;
    voice.pad = pad;
    voice.step = twoPi * padFrequency(pad) / sampleRate;
    voice.level = voicePeak * velocity / 127.0;
    voice.envelope = 1;
    voice.left = static_cast<float>(1 - panSpread * pan);
    voice.right = static_cast<float>(1 - panSpread + panSpread * pan);
    std::lock_guard lock(mutex_);
    if (voices_.size() == maxVoices) {
        voices_.erase(voices_.begin());
    }
    voices_.push_back(voice);
    return true;
}

double AudioMix::nextVoiceSample(Voice& voice) const {
    double gain =
        voice.age < attackFrames ? static_cast<double>(voice.age) / attackFrames : voice.envelope;
    double value = voice.level * gain *
                   (std::sin(voice.phase) + harmonic * std::sin(2 * voice.phase)) / timbrePeak;
    voice.phase = wrapPhase(voice.phase + voice.step);
    if (voice.age >= attackFrames) {
        voice.envelope *= decayPerFrame;
    }
    ++voice.age;
    return value;
}

std::vector<std::int16_t> AudioMix::render(std::size_t frames) {
    std::vector<double> left(frames, 0.0);
    std::vector<double> right(frames, 0.0);
    std::lock_guard lock(mutex_);
    if (toneStep_) {
        for (std::size_t i = 0; i < frames; ++i) {
            double value = toneLevel * std::sin(tonePhase_);
            left[i] += value;
            right[i] += value;
            tonePhase_ = wrapPhase(tonePhase_ + *toneStep_);
        }
    }
    for (Voice& voice : voices_) {
        // Every voice starts at the first frame after its hit: the start of this call's output.
        if (voice.age == 0 && frames > 0 && voiceStarted_) {
            voiceStarted_(voice.pad, 0);
        }
        for (std::size_t i = 0; i < frames; ++i) {
            double value = nextVoiceSample(voice);
            left[i] += value * voice.left;
            right[i] += value * voice.right;
        }
    }
    std::erase_if(voices_, [](const Voice& voice) {
        return voice.age >= attackFrames && voice.level * voice.envelope < inaudible;
    });
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i * channels] = toSample(left[i]);
        samples[i * channels + 1] = toSample(right[i]);
    }
    return samples;
}

void AudioMix::onVoiceStarted(VoiceStarted observer) {
    std::lock_guard lock(mutex_);
    voiceStarted_ = std::move(observer);
}

std::size_t AudioMix::voiceCount() const {
    std::lock_guard lock(mutex_);
    return voices_.size();
}

bool AudioMix::isSilent() const {
    std::lock_guard lock(mutex_);
    return voices_.empty() && !toneStep_;
}

Bytes littleEndianBytes(std::span<const std::int16_t> samples) {
    Bytes bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t sample : samples) {
        auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

} // namespace ostrel
