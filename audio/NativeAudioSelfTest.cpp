// The native-audio checks of the app's --self-test mode: decoding, the one-frame stretch, the
// buffer bands and the menu texts, on built buffers with no device opened.
#include "audio/NativeAudioCore.h"

#include <cmath>
#include <ostream>
#include <vector>

namespace ostrel {

namespace {

// Only the first failure is printed; later calls cannot set `passed` back to true. The caller
// still evaluates each condition after a failure, so one that reads an optional result needs its
// own guard.
struct Check {
    std::ostream& out;
    bool passed = true;

    void operator()(bool condition, const char* what) {
        if (passed && !condition) {
            out << "Native audio self-test failed: " << what << "\n";
            passed = false;
        }
    }
};

bool near(float value, float expected, float tolerance) {
    return std::fabs(value - expected) <= tolerance;
}

// Left sample i and right sample -i at frame i: a ramp whose stretch is easy to predict.
AudioBuffer ramp(std::int64_t frames) {
    AudioBuffer buffer{AudioFormat::standard(), frames, {}};
    buffer.samples.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::int64_t i = 0; i < frames; ++i) {
        buffer.samples[0][static_cast<std::size_t>(i)] = static_cast<float>(i);
        buffer.samples[1][static_cast<std::size_t>(i)] = -static_cast<float>(i);
    }
    return buffer;
}

} // namespace

bool NativeAudioCore::selfTest(std::ostream& out) {
    const auto format = AudioFormat::standard();
    Check check{out};

    // Interleaved little-endian 16-bit samples, left first: 00 80 is -32768, FF 7F is 32767, 00 40
    // is 16384 and 00 C0 is -16384, each divided by 32768 in decode().
    const std::vector<std::uint8_t> stereo{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x00, 0xC0};
    auto decoded = decode(stereo, format);
    check(decoded && decoded->frames == 2, "8 bytes did not decode to 2 frames");
    // A failed check does not return, so this keeps an empty `decoded` from being dereferenced.
    if (check.passed) {
        const auto& left = decoded->samples[0];
        const auto& right = decoded->samples[1];
        check(left[0] == -1.0f && near(right[0], 0.9999695f, 0.00001f),
              "frame 0 is not -1.0 left and 0.9999695 right");
        check(left[1] == 0.5f && right[1] == -0.5f, "frame 1 is not 0.5 left and -0.5 right");
    }
    const std::vector<std::uint8_t> partial{0x01, 0x02, 0x03};
    check(!decode(partial, format), "3 bytes decoded to a buffer");

    const AudioBuffer source = ramp(256);
    // One frame shorter and one longer than the source, so the step between input positions is
    // just above 1 (255/254), then just below it (255/256).
    for (std::int64_t frames : {255, 257}) {
        auto stretched = resample(source, frames, format);
        check(stretched && stretched->frames == frames &&
                  stretched->samples[0].size() == static_cast<std::size_t>(frames),
              "a 256-frame buffer did not resample to the length asked for");
        // Leaves before the reads below, since `stretched` may be empty.
        if (!check.passed) {
            break;
        }
        const auto& left = stretched->samples[0];
        const auto& right = stretched->samples[1];
        // Both lengths land halfway between two input samples: 127 * 255/254 and 128 * 255/256 are
        // both 127.5, so the channels should give 127.5 and -127.5.
        const auto middle = static_cast<std::size_t>(frames / 2);
        check(left.front() == 0.0f, "the first resampled sample is not the first input sample");
        check(near(left.back(), 255.0f, 0.001f),
              "the last resampled sample is not the last input sample");
        check(near(left[middle] + right[middle], 0.0f, 0.001f),
              "the resampled channels do not mirror each other in the middle");
    }

    // For a target of 256 the order is low 128, settleLow 192, target 256, settle 384, high 512.
    for (std::int64_t target : choices) {
        const Band b = band(target);
        check(b.low <= b.settleLow && b.settleLow <= target && target < b.settle &&
                  b.settle < b.high && b.half >= 256 && b.quarter >= 128,
              "a buffer band is out of order or too narrow");
    }
    // 512 frames last 11.61 ms and 2048 last 46.44 ms at 44100 Hz, so rounding is tested both up
    // and down.
    check(label(512) == "512 (12 ms)" && label(2048) == "2048 (46 ms)",
          "the buffer labels are not \"512 (12 ms)\" and \"2048 (46 ms)\"");

    if (check.passed) {
        out << "Native PCM stereo, endianness, signed amplitude and malformed-frame and "
               "drift-resample and buffer-band checks passed (no audio device opened)\n";
    }
    return check.passed;
}

} // namespace ostrel
