#pragma once

#include "tests/runtime/FileContents.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::testing {

// The left channel of a raw 16-bit little-endian stereo recording, as -1..1.
inline std::vector<float> leftChannel(const std::string& path) {
    const std::string bytes = fileContents(path);
    std::vector<float> left;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const auto low = static_cast<std::uint8_t>(bytes[at]);
        const auto high = static_cast<std::uint8_t>(bytes[at + 1]);
        left.push_back(static_cast<float>(static_cast<std::int16_t>(low | high << 8)) / 32768.0f);
    }
    return left;
}

// The first sample louder than the level, if any.
inline std::optional<std::size_t> firstSound(std::span<const float> samples, float level) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > level) {
            return i;
        }
    }
    return std::nullopt;
}

// The sounding part of a recording: its 10 ms stretches whose peak is above the level, in order.
// A player starved on a loaded machine leaves silent gaps; the pitch is that of what sounds.
inline std::vector<float> soundingPart(std::span<const float> samples, float level) {
    constexpr std::size_t stretch = 441;
    std::vector<float> sounding;
    for (std::size_t at = 0; at + stretch <= samples.size(); at += stretch) {
        const auto part = samples.subspan(at, stretch);
        if (firstSound(part, level)) {
            sounding.insert(sounding.end(), part.begin(), part.end());
        }
    }
    return sounding;
}

// The power of one frequency in the samples (Goertzel).
inline double powerAt(std::span<const float> samples, double hz, double rate) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double previous = 0, beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

// The strongest frequency between the bounds, to a tenth of a hertz.
inline double dominantFrequency(std::span<const float> samples, double rate, double lowest,
                                double highest) {
    auto strongest = [&](double from, double to, double step) {
        double best = from, bestPower = -1;
        for (double hz = from; hz <= to; hz += step) {
            if (const double power = powerAt(samples, hz, rate); power > bestPower) {
                best = hz;
                bestPower = power;
            }
        }
        return best;
    };
    const double coarse = strongest(lowest, highest, 1);
    return strongest(coarse - 1, coarse + 1, 0.1);
}

} // namespace ostrel::testing
