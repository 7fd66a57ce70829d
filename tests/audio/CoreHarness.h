#pragma once

#include "audio/ClockedAudioOutput.h"
#include "audio/NativeAudioCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::testing {

// `frames` frames of PCM as the emulator sends them, every sample `value`.
inline std::vector<std::uint8_t> pcm(std::int64_t frames, std::int16_t value = 1000) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t i = 0; i < frames * 2; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    return bytes;
}

// The core on a device in virtual time, on the test's thread: the device's consumed reports go
// straight into the core, as the owner's queue would bring them, the core's clock is the
// device's, and the core knows the device's period, as the owner tells it.
struct CoreHarness {
    explicit CoreHarness(double deviceRate = 44100, std::int64_t periodFrames = 0)
        : output(deviceRate, std::nullopt, periodFrames) {
        EXPECT_TRUE(output.start());
        core.activate(std::nullopt);
        core.fitDevicePeriod(periodFrames);
        generation = *core.connect();
    }

    // The log line the message gave, if any.
    std::optional<std::string> send(std::int64_t frames) {
        return core.enqueue(pcm(frames), generation);
    }
    void play(std::chrono::nanoseconds elapsed) {
        now += elapsed;
        output.advance(elapsed);
    }
    // Time passes while the device takes nothing.
    void pass(std::chrono::nanoseconds elapsed) { now += elapsed; }
    NativeAudioCore::Counters counters() const { return core.counters(); }

    ClockedAudioOutput output;
    std::chrono::nanoseconds now{};
    NativeAudioCore core{output,
                         [this](std::int64_t frames, std::int64_t g) {
                             return [this, frames, g] {
                                 core.consumed(frames, g);
                             };
                         },
                         [this] {
                             return now;
                         }};
    std::int64_t generation = 0;
};

} // namespace ostrel::testing
