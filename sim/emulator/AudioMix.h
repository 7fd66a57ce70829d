#pragma once

#include "config/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

// The emulator stand-in's audio: silence, one short decaying voice per pad hit and, for audio
// tests, an optional steady sine. Output is 44100 Hz stereo, interleaved left then right.
//
// Thread-safety: `hit` and `render` may be called from different threads (the server's network
// queue and its audio timer); a mutex held for one call at a time serialises them.
class AudioMix {
public:
    static constexpr int sampleRate = 44100;
    static constexpr int channels = 2;
    static constexpr int pads = 16;
    // More voices than this and the oldest is dropped, so a storm of hits costs bounded work.
    static constexpr std::size_t maxVoices = 32;
    // Highest tone the stream can carry; `--tone` must lie strictly between 0 and this.
    static constexpr double nyquistHz = sampleRate / 2.0;

    // `toneHz`, when given, must be finite and in (0, nyquistHz): the option's parser checks that.
    explicit AudioMix(std::optional<double> toneHz = std::nullopt);

    // Starts a voice for `pad` (0-15) at `velocity` (1-127); anything else starts nothing and
    // gives false (velocity 0 is a release, not a hit).
    bool hit(int pad, int velocity);

    // The next `frames` frames as 2 × `frames` samples, left then right.
    std::vector<std::int16_t> render(std::size_t frames);

    // Told, from within render(), of each voice whose first sample that call renders: its pad and
    // the frame of the call's output where it starts. It lets a measurement find the hit in the
    // stream; it runs under the mix's lock, so it must not call back into the mix.
    using VoiceStarted = std::function<void(int pad, std::size_t frame)>;
    void onVoiceStarted(VoiceStarted observer);

    std::size_t voiceCount() const;
    // No voice sounds and there is no tone: render() gives silence until the next hit.
    bool isSilent() const;

    // The pitch a pad plays: a major scale rising from 220 Hz.
    static double padFrequency(int pad);

private:
    struct Voice {
        double phase = 0;     // radians, kept in [0, 2π)
        double step = 0;      // radians per frame
        double level = 0;     // peak amplitude, full scale = 1
        double envelope = 0;  // current decay factor, 1 at the end of the attack
        std::int64_t age = 0; // frames since the hit
        int pad = 0;
        float left = 1; // pan gains by the pad's column
        float right = 1;
    };

    double nextVoiceSample(Voice& voice) const;

    mutable std::mutex mutex_;
    std::vector<Voice> voices_; // oldest first
    VoiceStarted voiceStarted_;
    std::optional<double> toneStep_;
    double tonePhase_ = 0;
};

// Signed 16-bit samples as little-endian bytes, the stream's wire form.
Bytes littleEndianBytes(std::span<const std::int16_t> samples);

} // namespace ostrel
