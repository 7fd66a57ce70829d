// The stream's arithmetic and the self-test built on it.
#include "audio/NativeAudioCore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel {
namespace {

// The whole output is compared, final newline included, so any change to the wording in the core
// has to be made here too.
TEST(NativeAudioFrames, SelfTestPassesWithItsLine) {
    std::ostringstream out;
    EXPECT_TRUE(NativeAudioCore::selfTest(out));
    EXPECT_EQ(out.str(), "Native PCM stereo, endianness, signed amplitude and malformed-frame and "
                         "drift-resample and buffer-band checks passed (no audio device "
                         "opened)\n");
}

TEST(NativeAudioFrames, DecodesWholeFramesLeftThenRight) {
    // Three frames of four bytes, each sample low byte first: 0xFF 0x7F is 32767, 0x00 0x80 is
    // -32768 and 0xCC 0xED is -0x1234.
    const std::vector<std::uint8_t> bytes{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F,
                                          0x00, 0x80, 0x34, 0x12, 0xCC, 0xED};
    auto buffer = NativeAudioCore::decode(bytes, AudioFormat::standard());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frames, 3);
    // Dividing by 32768, a power of two, is exact in a float, so the samples can be compared for
    // equality. Full scale is lopsided: -1.0 is reached, +1.0 is not.
    EXPECT_EQ(buffer->samples[0],
              (std::vector<float>{1 / 32768.0f, 32767 / 32768.0f, 0x1234 / 32768.0f}));
    EXPECT_EQ(buffer->samples[1], (std::vector<float>{-1 / 32768.0f, -1.0f, -0x1234 / 32768.0f}));
}

TEST(NativeAudioFrames, GivesNoBufferForPartialOrNoFrames) {
    // Sizes 5, 6, 7 and 9 do hold whole frames, but the bytes left over make decode refuse the
    // buffer instead of cutting it short.
    for (std::size_t size : {0, 1, 2, 3, 5, 6, 7, 9}) {
        EXPECT_FALSE(
            NativeAudioCore::decode(std::vector<std::uint8_t>(size), AudioFormat::standard()))
            << size << " bytes";
    }
}

TEST(NativeAudioFrames, ResamplesLinearlyKeepingBothEnds) {
    AudioBuffer ramp{AudioFormat::standard(), 3, {{0, 10, 20}, {4, 4, 4}}};
    auto longer = NativeAudioCore::resample(ramp, 5, AudioFormat::standard());
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->frames, 5);
    // Output i reads the source at i * (3 - 1) / (5 - 1), so index 1 falls at 0.5, halfway between
    // 0 and 10.
    EXPECT_EQ(longer->samples[0], (std::vector<float>{0, 5, 10, 15, 20}));
    EXPECT_EQ(longer->samples[1], (std::vector<float>(5, 4)));
    auto shorter = NativeAudioCore::resample(ramp, 2, AudioFormat::standard());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->samples[0], (std::vector<float>{0, 20}));

    // Keeping both ends takes two frames on either side: a single source frame has nothing to
    // interpolate towards, and a single output frame cannot be both ends.
    AudioBuffer single{AudioFormat::standard(), 1, {{1}, {1}}};
    EXPECT_FALSE(NativeAudioCore::resample(single, 2, AudioFormat::standard()));
    EXPECT_FALSE(NativeAudioCore::resample(ramp, 1, AudioFormat::standard()));
}

TEST(NativeAudioFrames, BandsAndLabelsOfEveryChoice) {
    struct Case {
        std::int64_t target, low, settleLow, settle, high;
        const char* label;
    };
    // Low is half the target and settleLow three quarters. High is half a target above it but at
    // least 256 frames, hence 512 and not 384 here; settle lies midway between target and high.
    const Case cases[] = {{256, 128, 192, 384, 512, "256 (6 ms)"},
                          {512, 256, 384, 640, 768, "512 (12 ms)"},
                          {1024, 512, 768, 1280, 1536, "1024 (23 ms)"},
                          {2048, 1024, 1536, 2560, 3072, "2048 (46 ms)"}};
    // Stops before the loop could index past the choices, and makes a new choice need a row here.
    ASSERT_EQ(std::size(cases), NativeAudioCore::choices.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(NativeAudioCore::choices[i], c.target);
        const auto band = NativeAudioCore::band(c.target);
        EXPECT_EQ(band.low, c.low) << c.target;
        EXPECT_EQ(band.settleLow, c.settleLow) << c.target;
        EXPECT_EQ(band.settle, c.settle) << c.target;
        EXPECT_EQ(band.high, c.high) << c.target;
        EXPECT_EQ(NativeAudioCore::label(c.target), c.label);
    }
    // Targets outside the menu (a hand-edited setting) get a band all the same.
    // Below 512 the low is above 0, so a queue that ran empty is stretched back up.
    EXPECT_EQ(NativeAudioCore::band(300).low, 150);
    EXPECT_EQ(NativeAudioCore::band(300).settleLow, 225);
    EXPECT_EQ(NativeAudioCore::band(100).low, 50);
    // Half of 1 rounds down to 0 in whole frames.
    EXPECT_EQ(NativeAudioCore::band(1).low, 0);
    // 300 frames at 44100 Hz last 6.8 ms, and the label rounds to the nearest millisecond.
    EXPECT_EQ(NativeAudioCore::label(300), "300 (7 ms)");
}

} // namespace
} // namespace ostrel
