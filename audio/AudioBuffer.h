#pragma once

#include <cstdint>
#include <vector>

namespace ostrel {

// What the emulator streams at, in frames a second: every output plays from this rate.
inline constexpr std::int64_t streamRate = 44100;

// The shape of the audio the player is given: the stream's rate, float samples, one sample
// array per channel.
struct AudioFormat {
    double sampleRate = streamRate;
    int channels = 2;

    // 44100 Hz stereo, what the emulator streams.
    static AudioFormat standard() { return {}; }
    bool operator==(const AudioFormat&) const = default;
};

// A run of frames in an AudioFormat: `samples[c][i]` is channel c at frame i, every channel
// `frames` long.
struct AudioBuffer {
    AudioFormat format;
    std::int64_t frames = 0;
    std::vector<std::vector<float>> samples;
};

} // namespace ostrel
