/*
 * Checks the software mixer by measuring what it renders: peaks for level, zero crossings for
 * pitch and single samples for clicks and clipping. hit() starts a decaying voice for a pad, and
 * render() sums the voices, plus an optional test tone, into interleaved stereo samples. Voices
 * and the tone's phase live on between render() calls, so several tests render in small packets.
 * The last test calls hit() and render() from two threads at once.
 */
#include "sim/emulator/AudioMix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace ostrel {
namespace {

// Whole frames only; any remainder of the division is dropped.
constexpr std::size_t framesPerMs = AudioMix::sampleRate / 1000;

// Picks one side out of interleaved samples: 0 is left and 1 is right.
std::vector<std::int16_t> channel(const std::vector<std::int16_t>& samples, std::size_t which) {
    std::vector<std::int16_t> out;
    for (std::size_t i = which; i < samples.size(); i += AudioMix::channels) {
        out.push_back(samples[i]);
    }
    return out;
}

// Largest magnitude in the range from inclusive to exclusive, with the end cut to the size; an
// empty range gives 0. Widening to int matters because 32768, the magnitude of the lowest sample,
// does not fit in 16 bits.
int peak(const std::vector<std::int16_t>& samples, std::size_t from = 0,
         std::size_t to = SIZE_MAX) {
    int result = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        result = std::max(result, std::abs(static_cast<int>(samples[i])));
    }
    return result;
}

// Zero counts as positive, so a wave that touches zero without turning negative adds no crossing.
// A sine has two crossings per period.
int zeroCrossings(const std::vector<std::int16_t>& samples) {
    int count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++count;
        }
    }
    return count;
}

// Renders in the server's packet size, so state carried between calls is exercised too.
std::vector<std::int16_t> renderInPackets(AudioMix& mix, std::size_t frames) {
    std::vector<std::int16_t> all;
    while (frames > 0) {
        // The last packet is shorter when the total is not a multiple of 256.
        std::size_t n = std::min<std::size_t>(frames, 256);
        auto part = mix.render(n);
        all.insert(all.end(), part.begin(), part.end());
        frames -= n;
    }
    return all;
}

TEST(AudioMix, FramesAreInterleavedStereoPackedLittleEndian) {
    AudioMix mix;
    EXPECT_EQ(mix.render(256).size(), 512u);
    // The low byte comes first: 0x1234 becomes 34 12, and -2, which is FFFE, becomes FE FF.
    EXPECT_EQ(littleEndianBytes(std::vector<std::int16_t>{0x1234, -2, -32768, 32767}),
              (Bytes{0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F}));

    // The left column of pads leans left and the right column right: even samples are left.
    AudioMix leftPad;
    leftPad.hit(0, 127);
    auto leftSamples = leftPad.render(4410);
    // Requires the near side to be at least a quarter louder than the far side.
    EXPECT_GT(peak(channel(leftSamples, 0)), peak(channel(leftSamples, 1)) * 5 / 4);
    AudioMix rightPad;
    rightPad.hit(3, 127);
    auto rightSamples = rightPad.render(4410);
    EXPECT_GT(peak(channel(rightSamples, 1)), peak(channel(rightSamples, 0)) * 5 / 4);
}

TEST(AudioMix, SilenceIsAllZeros) {
    AudioMix mix;
    auto samples = renderInPackets(mix, AudioMix::sampleRate);
    EXPECT_TRUE(std::ranges::all_of(samples, [](std::int16_t s) { return s == 0; }));
}

TEST(AudioMix, OnlyPadsAndVelocitiesInRangeStartAVoice) {
    struct Case {
        int pad;
        int velocity;
        bool starts;
    };
    // The limits are tested on both sides: pads 0 to 15 and velocities 1 to 127 are accepted.
    // Velocity 0 starts nothing.
    for (auto [pad, velocity, starts] :
         {Case{-1, 100, false}, Case{16, 100, false}, Case{0, 0, false}, Case{0, 128, false},
          Case{0, 1, true}, Case{15, 127, true}}) {
        AudioMix mix;
        EXPECT_EQ(mix.hit(pad, velocity), starts) << pad << " " << velocity;
        EXPECT_EQ(mix.voiceCount(), starts ? 1u : 0u);
    }
}

TEST(AudioMix, HitLevelFollowsVelocityThenDecaysAwayWithoutClicks) {
    AudioMix hard;
    AudioMix soft;
    hard.hit(5, 127);
    soft.hit(5, 32);
    auto loud = channel(renderInPackets(hard, AudioMix::sampleRate), 0);
    auto quiet = channel(renderInPackets(soft, AudioMix::sampleRate), 0);

    int loudStart = peak(loud, 0, 50 * framesPerMs);
    EXPECT_GT(loudStart, 10000); // a hard hit is clearly heard
    // Level is linear in velocity, so 32 against 127 should give a ratio of about 0.25.
    EXPECT_NEAR(static_cast<double>(peak(quiet, 0, 50 * framesPerMs)) / loudStart, 32.0 / 127,
                0.01);

    EXPECT_LT(peak(loud, 300 * framesPerMs, 350 * framesPerMs), loudStart / 20);
    EXPECT_EQ(hard.voiceCount(), 0u) << "a decayed voice is dropped within a second";

    // It starts from silence (a short attack) and ends below one step of the output.
    EXPECT_LT(peak(loud, 0, 1), 200);
    // Searches backwards for the last sample that is not zero. If the voice were cut off while
    // still audible, that sample would be large, which is heard as a click.
    auto last = std::find_if(loud.rbegin(), loud.rend(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(last, loud.rend());
    EXPECT_LE(std::abs(*last), 1);
}

TEST(AudioMix, EachVoiceIsReportedOnceWhereItsFirstSampleIsRendered) {
    AudioMix mix;
    std::vector<std::pair<int, std::size_t>> started;
    mix.onVoiceStarted([&](int pad, std::size_t frame) { started.emplace_back(pad, frame); });
    mix.hit(4, 127);
    mix.hit(11, 90);
    const auto first = channel(mix.render(256), 0);
    // Both hits came before the render, so both voices start at frame 0 of the packet, in the
    // order of the hits.
    ASSERT_EQ(started, (std::vector<std::pair<int, std::size_t>>{{4, 0}, {11, 0}}));
    // Silent up to the reported frame, sounding from just after it (a voice's first sample is
    // the zero its attack rises from).
    EXPECT_EQ(first[0], 0);
    EXPECT_NE(first[2], 0);

    mix.render(256);
    EXPECT_EQ(started.size(), 2u) << "a voice already sounding is not reported again";
    mix.hit(0, 1);
    mix.render(256);
    // The frame is counted from the start of the current render() call; two packets were rendered
    // before this one and it is still 0. Even velocity 1 is reported.
    EXPECT_EQ(started.back(), (std::pair<int, std::size_t>{0, 0}));
    EXPECT_EQ(started.size(), 3u);
}

TEST(AudioMix, EachPadPlaysItsOwnPitch) {
    int previous = 0;
    for (int pad = 0; pad < AudioMix::pads; ++pad) {
        AudioMix mix;
        mix.hit(pad, 127);
        // Pad 0 at 220 Hz should give 2 * 220 / 5 = 88 crossings.
        int crossings = zeroCrossings(channel(mix.render(AudioMix::sampleRate / 5), 0));
        // Two crossings per period over a fifth of a second.
        EXPECT_NEAR(crossings, 2 * AudioMix::padFrequency(pad) / 5, 2) << "pad " << pad;
        // Pitch has to rise strictly with the pad number, so no two pads can share a tone.
        EXPECT_GT(crossings, previous) << "pad " << pad;
        previous = crossings;
    }
    EXPECT_DOUBLE_EQ(AudioMix::padFrequency(0), 220);
}

TEST(AudioMix, ToneHasItsFrequencyAndAModerateLevelOnBothChannels) {
    for (double hz : {97.5, 440.0, 1000.0, 5000.0}) {
        AudioMix mix(hz);
        auto samples = renderInPackets(mix, AudioMix::sampleRate);
        auto left = channel(samples, 0);
        EXPECT_EQ(left, channel(samples, 1)) << hz;
        // One second of a steady tone has two crossings per hertz, 880 for 440 Hz. A phase that
        // restarted with each packet would disturb the count.
        EXPECT_NEAR(zeroCrossings(left), 2 * hz, 2) << hz;
        // The tone peaks at about a quarter of full scale, which leaves room for pads on top.
        EXPECT_NEAR(peak(left), 32767 / 4, 100) << hz;
    }
}

TEST(AudioMix, ManyVoicesClipWithoutWrappingAround) {
    AudioMix one;
    one.hit(0, 127);
    auto single = one.render(AudioMix::sampleRate / 10);

    AudioMix many;
    for (std::size_t i = 0; i < AudioMix::maxVoices; ++i) {
        // Identical voices started together add up in phase, so the sum is a multiple of one voice
        // until it clips.
        many.hit(0, 127);
    }
    auto sum = many.render(AudioMix::sampleRate / 10);
    ASSERT_EQ(sum.size(), single.size());
    // Since peak() takes magnitudes, this also means that no sample reaches -32768.
    EXPECT_EQ(peak(sum), 32767);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        // Skips samples near zero, where rounding could blur the sign. Elsewhere a wrapped sum
        // would show up as a flipped sign or a smaller magnitude.
        if (std::abs(single[i]) > 100) {
            ASSERT_EQ(sum[i] < 0, single[i] < 0) << "sample " << i;
            ASSERT_GE(std::abs(sum[i]), std::abs(single[i])) << "sample " << i;
        }
    }
}

TEST(AudioMix, BeyondTheVoiceCapTheOldestVoiceGoes) {
    AudioMix capped;
    capped.hit(2, 127); // the loud first voice must be the one dropped
    AudioMix reference;
    for (std::size_t i = 0; i < AudioMix::maxVoices; ++i) {
        capped.hit(9, 1);
        reference.hit(9, 1);
    }
    EXPECT_EQ(capped.voiceCount(), AudioMix::maxVoices);
    // Both mixers should now hold the same quiet voices, so the output matches sample for sample
    // only if the loud one is gone.
    EXPECT_EQ(capped.render(4410), reference.render(4410));
}

TEST(AudioMix, HitsFromOneThreadWhileAnotherRenders) {
    AudioMix mix(440);
    std::thread hitter([&mix] {
        for (int i = 0; i < 2000; ++i) {
            // Pads stay in 0 to 15 and velocities in 1 to 127, so no hit is turned away for its
            // range.
            mix.hit(i % AudioMix::pads, 1 + i % 127);
        }
    });
    std::size_t rendered = 0;
    for (int i = 0; i < 200; ++i) {
        rendered += mix.render(256).size();
    }
    // The thread has to be joined before the final voice count is read and before the mixer it
    // refers to is destroyed.
    hitter.join();
    // 256 stereo frames are 512 samples, and hits arriving meanwhile must not change the packet
    // size.
    EXPECT_EQ(rendered, 200u * 512);
    EXPECT_LE(mix.voiceCount(), AudioMix::maxVoices);
}

} // namespace
} // namespace ostrel
