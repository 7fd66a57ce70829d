// A device that does not take audio as smoothly as it should, in virtual time: one that takes
// nothing for a while (at the start, as ALSA's PulseAudio plugin does, or later), or takes large
// periods at once. Whatever it does, the queue must be back in its band within a second, stay
// there, and not run dry once settled.
#include "CoreHarness.h"

#include "audio/NativeAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CoreHarness;

constexpr std::int64_t chunk = 256; // the stand-in's packet
constexpr auto step = 1ms;

struct Disturbance {
    const char* name;
    std::int64_t target;
    std::int64_t period;                // frames the device takes at a time; 0 for frame by frame
    std::chrono::milliseconds stallAt;  // after playback starts
    std::chrono::milliseconds stallFor; // the device takes nothing meanwhile
};

class NativeAudioDisturbance : public ::testing::TestWithParam<Disturbance> {};

TEST_P(NativeAudioDisturbance, QueueIsBackInItsBandWithinASecondAndStaysThere) {
    const auto d = GetParam();
    CoreHarness h(44100, d.period);
    h.core.setTarget(d.target);
    h.core.fitDevicePeriod(d.period);
    const auto target = h.core.targetInForce();
    ASSERT_GE(target, d.period) << "a target the device's periods fit in";
    const auto band = NativeAudioCore::band(target);

    std::vector<std::string> lines;
    double owed = 0;
    std::chrono::milliseconds playing{-1};
    std::chrono::milliseconds lastAbove{-1}; // the last time the queue sat above the band
    std::int64_t highestAfter = 0, underrunsAtSettle = -1;
    const auto stallEnd = d.stallAt + d.stallFor;
    const auto settled = stallEnd + 1s;
    const auto end = settled + 20s;
    for (auto now = 0ms; now < end + 10s; now += step) {
        owed += 44100 * std::chrono::duration<double>(step).count();
        while (owed >= chunk) {
            owed -= chunk;
            if (auto line = h.send(chunk)) {
                lines.push_back(*line);
            }
        }
        if (playing < 0ms) {
            if (h.output.isPlaying()) {
                playing = now;
            }
            h.play(step);
            continue;
        }
        const auto since = now - playing;
        if (since < d.stallAt || since >= stallEnd) {
            h.play(step);
        }
        // Sampled between a message and the device's next period, the queue may sit up to a
        // message, and a period not yet taken, beyond the band.
        const auto queued = h.counters().queued;
        if (queued > band.high + chunk + d.period) {
            lastAbove = since;
        }
        if (since >= settled) {
            if (underrunsAtSettle < 0) {
                underrunsAtSettle = h.counters().underruns;
            }
            highestAfter = std::max(highestAfter, queued);
        }
        if (since >= end) {
            break;
        }
    }
    ASSERT_GE(playing, 0ms) << "never started playing";
    EXPECT_LT(lastAbove, stallEnd + 1s) << "the queue sat above its band for over a second";
    EXPECT_LE(highestAfter, band.high + chunk + d.period);
    EXPECT_EQ(h.counters().underruns, underrunsAtSettle) << "the queue ran dry once settled";
    if (d.stallFor > 0ms) {
        // A stall longer than the band leaves the queue far above it: dropped at once, and said.
        EXPECT_GE(h.counters().skips, 1);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with("NATIVE AUDIO queue at ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" frames, far above its band: dropping to the target of " +
                                       std::to_string(target) + " frames"))
            << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NativeAudioDisturbance,
    ::testing::Values(Disturbance{"StallAtStart256", 256, 256, 0ms, 1000ms},
                      Disturbance{"StallAtStart1024", 1024, 0, 0ms, 1000ms},
                      Disturbance{"StallLater512", 512, 256, 3000ms, 300ms},
                      Disturbance{"StallLater2048", 2048, 512, 3000ms, 400ms},
                      // Tens of milliseconds, as a busy machine stalls a sound server now and
                      // then: more than trimming takes out in a second, less than twice the band.
                      Disturbance{"ShortStallLater1024", 1024, 0, 3000ms, 40ms},
                      Disturbance{"ShortStallLater512", 512, 128, 3000ms, 25ms},
                      Disturbance{"SmallPeriod256", 256, 128, 0ms, 0ms},
                      Disturbance{"PeriodAsLargeAsTheTarget256", 256, 256, 0ms, 0ms},
                      Disturbance{"PeriodLargerThanTheTarget", 256, 940, 0ms, 0ms},
                      Disturbance{"PeriodLargerThanTheTargetStalled", 512, 1024, 2000ms, 500ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A sound server held up for a moment that then takes what it missed at once, as a null sink does
// on a busy machine: the queue is back by itself, so nothing is dropped and nothing runs dry.
TEST(NativeAudioDisturbance, ADeviceThatCatchesUpAfterAShortStallLosesNothing) {
    for (const std::int64_t target : {512, 1024}) {
        SCOPED_TRACE(target);
        CoreHarness h(44100, 128);
        h.core.setTarget(target);
        double owed = 0;
        for (auto now = 0ms; now < 6s; now += step) {
            owed += 44100 * std::chrono::duration<double>(step).count();
            while (owed >= chunk) {
                owed -= chunk;
                h.send(chunk);
            }
            const auto sinceStall = now - 3s;
            if (sinceStall == 40ms) {
                h.play(41ms); // all it missed, and this step
            } else if (sinceStall < 0ms || sinceStall > 40ms) {
                h.play(step);
            }
        }
        EXPECT_EQ(h.counters().skips, 0);
        EXPECT_EQ(h.counters().underruns, 0);
        EXPECT_LE(h.counters().queued, NativeAudioCore::band(target).high + chunk);
    }
}

// A sender that is late now and then by more than a 256-frame queue holds, as a busy machine is:
// the queue runs dry at 256 until the core takes 512, and not once after.
TEST(NativeAudioDisturbance, AQueueThatRunsDryAgainAndAgainTakesTheNextChoice) {
    struct Case {
        const char* name;
        std::chrono::milliseconds lateEvery;
        std::int64_t inForce;
    };
    for (const auto& c : {Case{"late every 5 s", 5000ms, 512}, Case{"late once", 60000ms, 256}}) {
        SCOPED_TRACE(c.name);
        CoreHarness h(44100, 128);
        h.core.setTarget(256);
        std::int64_t underrunsAtRaise = -1, underrunsBeforeLate = -1;
        double owed = 0;
        for (auto now = 0ms; now < 60s; now += step) {
            owed += 44100 * std::chrono::duration<double>(step).count();
            const auto sinceLate = (now - 3s) % c.lateEvery;
            const bool late = now >= 3s && sinceLate < 10ms;
            if (now == 3s) {
                underrunsBeforeLate = h.counters().underruns;
            }
            while (!late && owed >= chunk) {
                owed -= chunk;
                h.send(chunk);
            }
            h.play(step);
            if (underrunsAtRaise < 0 && h.core.targetInForce() > 256) {
                underrunsAtRaise = h.counters().underruns;
            }
        }
        EXPECT_EQ(h.core.targetInForce(), c.inForce);
        EXPECT_EQ(h.counters().targetFrames, 256) << "the user's target is kept";
        if (c.inForce > 256) {
            EXPECT_EQ(h.counters().underruns, underrunsAtRaise) << "dry again after the raise";
            EXPECT_EQ(h.consumedLines,
                      std::vector<std::string>{"NATIVE AUDIO the queue ran dry 2 times within 30 s "
                                               "at a target of 256 frames: playing at a target "
                                               "of 512 frames"});
        } else {
            EXPECT_TRUE(h.consumedLines.empty());
            EXPECT_EQ(h.counters().underruns, underrunsBeforeLate + 1)
                << "the one late delivery shows";
        }
        // A target the user sets starts afresh.
        h.core.setTarget(1024);
        h.core.setTarget(256);
        EXPECT_EQ(h.core.targetInForce(), 256);
    }
}

TEST(NativeAudioDisturbance, ATargetBelowTheDevicePeriodPlaysAtTheSmallestChoiceThatHoldsIt) {
    struct Case {
        std::int64_t target, period, inForce;
        bool noted;
    };
    for (const auto& c :
         {Case{256, 0, 256, false}, Case{256, 256, 256, false}, Case{256, 300, 512, true},
          Case{1024, 940, 1024, false}, Case{512, 1500, 2048, true}, Case{256, 3000, 3000, true}}) {
        CoreHarness h;
        h.core.setTarget(c.target);
        const auto note = h.core.fitDevicePeriod(c.period);
        EXPECT_EQ(h.core.targetInForce(), c.inForce) << c.target << " " << c.period;
        EXPECT_EQ(h.counters().targetFrames, c.target) << "the user's target is kept";
        ASSERT_EQ(note.has_value(), c.noted) << c.target << " " << c.period;
        if (note) {
            EXPECT_EQ(*note, "NATIVE AUDIO the device takes " + std::to_string(c.period) +
                                 " frames at a time: playing at a target of " +
                                 std::to_string(c.inForce) + " frames, not " +
                                 std::to_string(c.target));
        }
        // A later target at or above it is in force as asked, and nothing more is said.
        h.core.setTarget(4096);
        EXPECT_EQ(h.core.targetInForce(), 4096);
        EXPECT_FALSE(h.core.periodNote());
    }
}

} // namespace
} // namespace ostrel
