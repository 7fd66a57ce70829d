// A device that does not take audio as smoothly as it should, in virtual time: one that takes
// nothing for a while (at the start, as ALSA's PulseAudio plugin does, or later), or takes large
// periods at once. Whatever it does, the queue must be back in its band within a second, stay
// there, and not run dry once settled.
#include "CoreHarness.h"

#include "audio/NativeAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
// the queue runs dry at 256 until the core takes 512, and not once after (within the half minute
// before the raised target goes back).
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
        std::vector<std::string> lines;
        double owed = 0;
        for (auto now = 0ms; now < 35s; now += step) {
            owed += 44100 * std::chrono::duration<double>(step).count();
            const auto sinceLate = (now - 3s) % c.lateEvery;
            const bool late = now >= 3s && sinceLate < 10ms;
            if (now == 3s) {
                underrunsBeforeLate = h.counters().underruns;
            }
            while (!late && owed >= chunk) {
                owed -= chunk;
                if (auto line = h.send(chunk)) {
                    lines.push_back(*line);
                }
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
            EXPECT_EQ(lines,
                      std::vector<std::string>{"NATIVE AUDIO the queue ran dry 2 times within 30 s "
                                               "at a target of 256 frames: playing at a target "
                                               "of 512 frames; the target set is 256 frames"});
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(h.counters().underruns, underrunsBeforeLate + 1)
                << "the one late delivery shows";
        }
        // A target the user sets starts afresh.
        h.core.setTarget(1024);
        h.core.setTarget(256);
        EXPECT_EQ(h.core.targetInForce(), 256);
    }
}

enum class Holdup {
    none,
    senderLate,    // the machine holds the stream back; what it owes follows at once
    streamStalled, // the emulator sends nothing, and nothing of it later
    streamCut,     // as stalled, and the connection fails at the end of it
    deviceStalled, // the device takes nothing
};

struct Streamed {
    std::vector<std::string> lines;
    std::vector<std::chrono::milliseconds> at; // when each line came
};

// The stand-in's stream into the harness a millisecond at a time, from `from` to `to`.
Streamed stream(CoreHarness& h, std::chrono::milliseconds from, std::chrono::milliseconds to,
                const std::function<Holdup(std::chrono::milliseconds)>& holdup) {
    Streamed out;
    double owed = 0;
    Holdup before = Holdup::none;
    for (auto now = from; now < to; now += step) {
        const auto now_ = holdup(now);
        if (before == Holdup::streamCut && now_ != Holdup::streamCut) {
            h.core.connectionFailed();
            h.generation = *h.core.connect();
        }
        before = now_;
        owed += 44100 * std::chrono::duration<double>(step).count();
        if (now_ == Holdup::streamStalled || now_ == Holdup::streamCut) {
            owed = 0;
        }
        while (now_ != Holdup::senderLate && owed >= chunk) {
            owed -= chunk;
            if (auto line = h.send(chunk)) {
                out.lines.push_back(*line);
                out.at.push_back(now);
            }
        }
        if (now_ == Holdup::deviceStalled) {
            h.pass(step);
        } else {
            h.play(step);
        }
    }
    return out;
}

// Held up at these moments (from each, for `length`), else nothing.
std::function<Holdup(std::chrono::milliseconds)>
holdups(Holdup kind, std::vector<std::chrono::milliseconds> moments,
        std::chrono::milliseconds length) {
    return [=](std::chrono::milliseconds now) {
        for (auto at : moments) {
            if (now >= at && now < at + length) {
                return kind;
            }
        }
        return Holdup::none;
    };
}

// Only a queue that ran dry because the machine could not deliver in time raises the target: not
// one whose stream stalled or was cut, and not a device that stalled (the queue piles up then).
TEST(NativeAudioDisturbance, PassingStallsDoNotRaiseTheTarget) {
    struct Case {
        const char* name;
        Holdup kind;
        std::chrono::milliseconds length;
        std::int64_t inForce;
        bool ranDry;
    };
    for (const auto& c : {Case{"sender late", Holdup::senderLate, 10ms, 512, true},
                          Case{"stream stalled", Holdup::streamStalled, 500ms, 256, true},
                          Case{"stream stalled briefly", Holdup::streamStalled, 60ms, 256, true},
                          Case{"stream cut", Holdup::streamCut, 30ms, 256, true},
                          Case{"device stalled", Holdup::deviceStalled, 500ms, 256, false}}) {
        SCOPED_TRACE(c.name);
        CoreHarness h(44100, 128);
        h.core.setTarget(256);
        stream(h, 0ms, 3s, holdups(Holdup::none, {}, 0ms));
        const auto underrunsBefore = h.counters().underruns;
        const auto streamed = stream(h, 3s, 25s, holdups(c.kind, {3s, 8s, 13s, 18s}, c.length));
        EXPECT_EQ(h.core.targetInForce(), c.inForce);
        EXPECT_EQ(h.counters().underruns > underrunsBefore, c.ranDry);
        const bool raised = std::ranges::any_of(streamed.lines, [](const std::string& line) {
            return line.starts_with("NATIVE AUDIO the queue ran dry ");
        });
        EXPECT_EQ(raised, c.inForce > 256) << ::testing::PrintToString(streamed.lines);
    }
}

// Raised a step at a time and back a step at a time after half a minute without a dry run; a
// target that has to be taken again is held twice as long before the next return from it.
TEST(NativeAudioDisturbance, ARaisedTargetGoesBackAndWaitsTwiceAsLongAfterEachReturn) {
    CoreHarness h(44100, 128);
    h.core.setTarget(256);
    // 20 ms late: a dry run at 256 and at 512, none at 1024.
    auto streamed =
        stream(h, 0ms, 160s, holdups(Holdup::senderLate, {3s, 8s, 13s, 18s, 90s, 95s}, 20ms));
    // A return leaves the queue far above the lower band, which may drop it there at once.
    for (std::size_t i = streamed.lines.size(); i-- > 0;) {
        if (streamed.lines[i].starts_with("NATIVE AUDIO queue at ")) {
            streamed.lines.erase(streamed.lines.begin() + static_cast<std::ptrdiff_t>(i));
            streamed.at.erase(streamed.at.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    struct Expected {
        std::chrono::milliseconds at;
        std::string line;
    };
    const Expected expected[] = {
        {8s, "NATIVE AUDIO the queue ran dry 2 times within 30 s at a target of 256 frames: "
             "playing at a target of 512 frames; the target set is 256 frames"},
        {18s, "NATIVE AUDIO the queue ran dry 2 times within 30 s at a target of 512 frames: "
              "playing at a target of 1024 frames; the target set is 256 frames"},
        {48s, "NATIVE AUDIO no dry run for 30 s at a target of 1024 frames: playing at a target "
              "of 512 frames; the target set is 256 frames"},
        {78s, "NATIVE AUDIO no dry run for 30 s at a target of 512 frames: playing at a target "
              "of 256 frames; the target set is 256 frames"},
        {95s, "NATIVE AUDIO the queue ran dry 2 times within 30 s at a target of 256 frames: "
              "playing at a target of 512 frames; the target set is 256 frames"},
        {155s, "NATIVE AUDIO no dry run for 60 s at a target of 512 frames: playing at a target "
               "of 256 frames; the target set is 256 frames"},
    };
    ASSERT_EQ(streamed.lines.size(), std::size(expected))
        << ::testing::PrintToString(streamed.lines);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(streamed.lines[i], expected[i].line);
        EXPECT_GE(streamed.at[i], expected[i].at) << i;
        EXPECT_LE(streamed.at[i], expected[i].at + 100ms) << i;
    }
    EXPECT_EQ(h.core.targetInForce(), 256);
    EXPECT_NE(h.core.diagnostics().find(" target=256 "), std::string::npos);
}

TEST(NativeAudioDisturbance, TheDiagnosticsShowTheTargetInForce) {
    CoreHarness h(44100, 300);
    h.core.setTarget(256);
    h.core.fitDevicePeriod(300);
    EXPECT_NE(h.core.diagnostics().find(" target=512 "), std::string::npos);
    EXPECT_EQ(h.counters().targetFrames, 256);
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
