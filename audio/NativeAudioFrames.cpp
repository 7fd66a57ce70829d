// The stream's arithmetic: frames to samples, the one-frame stretch, the drift band and the menu
// text for a target.
#include "audio/NativeAudioCore.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace ostrel {

std::int64_t NativeAudioCore::milliseconds(std::int64_t frames) {
    return static_cast<std::int64_t>(
        std::round(static_cast<double>(frames) * 1000.0 / static_cast<double>(streamRate)));
}

std::string NativeAudioCore::label(std::int64_t frames) {
    return std::to_string(frames) + " (" + std::to_string(milliseconds(frames)) + " ms)";
}

NativeAudioCore::Band NativeAudioCore::band(std::int64_t target) {
    Band band;
    band.half = target < 512 ? 256 : target / 2;
    band.quarter = target < 512 ? 128 : target / 4;
    band.high = target + band.half;
    band.settle = target + band.quarter;
    // Below 512 a half of 256 would put the low at 0, where stretching never starts and a queue
    // that ran empty would never refill: the lower thresholds stay at a half and three quarters of
    // the target, as they are from 512 up.
    band.low = std::max(target - band.half, target / 2);
    band.settleLow = std::max(target - band.quarter, target * 3 / 4);
    return band;
}

namespace {

// A buffer of silence, or none when memory runs out: a chunk that cannot be held is dropped like
// any other unusable chunk.
std::optional<AudioBuffer> allocate(const AudioFormat& format, std::size_t channels,
                                    std::int64_t frames) {
    try {
        AudioBuffer buffer{format, frames, {}};
        buffer.samples.assign(channels, std::vector<float>(static_cast<std::size_t>(frames)));
        return buffer;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<AudioBuffer> NativeAudioCore::decode(std::span<const std::uint8_t> bytes,
                                                   const AudioFormat& format) {
    if (bytes.size() < 4 || bytes.size() % 4 != 0) {
        return std::nullopt;
    }
    const auto frames = static_cast<std::int64_t>(bytes.size() / 4);
    auto buffer = allocate(format, 2, frames);
    if (!buffer) {
        return std::nullopt;
    }
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(frames); ++frame) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const std::size_t at = frame * 4 + channel * 2;
            const auto sample = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
            buffer->samples[channel][frame] = static_cast<float>(sample) / 32768.0f;
        }
    }
    return buffer;
}

bool NativeAudioCore::isSilent(const AudioBuffer& buffer) {
    constexpr float oneStep = 1.0f / 32768.0f;
    return std::ranges::all_of(buffer.samples, [](const std::vector<float>& channel) {
        return std::ranges::all_of(channel,
                                   [](float sample) { return std::fabs(sample) <= oneStep; });
    });
}

std::optional<AudioBuffer> NativeAudioCore::resample(const AudioBuffer& buffer, std::int64_t frames,
                                                     const AudioFormat& format) {
    const std::int64_t a = buffer.frames;
    const std::int64_t m = frames;
    if (a <= 1 || m <= 1) {
        return std::nullopt;
    }
    auto out = allocate(format, buffer.samples.size(), m);
    if (!out) {
        return std::nullopt;
    }
    const double step = static_cast<double>(a - 1) / static_cast<double>(m - 1);
    for (std::int64_t i = 0; i < m; ++i) {
        const double p = step * static_cast<double>(i);
        const std::int64_t k = std::min(a - 2, static_cast<std::int64_t>(p));
        const auto f = static_cast<float>(p - static_cast<double>(k));
        for (std::size_t channel = 0; channel < buffer.samples.size(); ++channel) {
            const auto& in = buffer.samples[channel];
            out->samples[channel][static_cast<std::size_t>(i)] =
                in[static_cast<std::size_t>(k)] +
                (in[static_cast<std::size_t>(k + 1)] - in[static_cast<std::size_t>(k)]) * f;
        }
    }
    return out;
}

} // namespace ostrel
