// Buffering, drift hysteresis, connection generations and the counters, on a device in virtual
// time.
#include "CoreHarness.h"

#include "audio/NativeAudio.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CoreHarness;
using testing::pcm;

// No setting, zero and a negative value all fall back to 1024, while a positive one is taken as it
// is, even 1.
TEST(NativeAudioCore, TargetFromTheSetting) {
    struct Case {
        std::optional<std::int64_t> setting;
        std::int64_t target;
    };
    for (const auto& c : {Case{std::nullopt, 1024}, Case{0, 1024}, Case{-5, 1024}, Case{1, 1},
                          Case{300, 300}, Case{2048, 2048}}) {
        ClockedAudioOutput output;
        NativeAudioCore core(output, [](std::int64_t, std::int64_t) {
            return [] {
            };
        });
        core.activate(c.setting);
        EXPECT_EQ(core.counters().targetFrames, c.target);
    }
}

TEST(NativeAudioCore, FramesSplitAcrossMessagesAreKept) {
    // Every way of cutting three frames into two messages gives back the same samples.
    std::vector<std::uint8_t> stream;
    for (std::int16_t value : {std::int16_t{-32768}, std::int16_t{32767}, std::int16_t{0x1234},
                               std::int16_t{-2}, std::int16_t{7}, std::int16_t{-300}}) {
        stream.push_back(static_cast<std::uint8_t>(value & 0xFF));
        stream.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    const auto whole = NativeAudioCore::decode(stream, AudioFormat::standard());
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        struct Recorder : ClockedAudioOutput {
            std::vector<std::vector<float>> left, right;
            void schedule(AudioBuffer buffer, Consumed consumed) override {
                left.push_back(buffer.samples[0]);
                right.push_back(buffer.samples[1]);
                ClockedAudioOutput::schedule(std::move(buffer), std::move(consumed));
            }
        } output;
        NativeAudioCore core(output, [](std::int64_t, std::int64_t) {
            return [] {
            };
        });
        core.activate(std::nullopt);
        const auto g = *core.connect();
        core.enqueue(std::span(stream).first(cut), g);
        core.enqueue(std::span(stream).subspan(cut), g);
        std::vector<float> left, right;
        for (std::size_t i = 0; i < output.left.size(); ++i) {
            left.insert(left.end(), output.left[i].begin(), output.left[i].end());
            right.insert(right.end(), output.right[i].begin(), output.right[i].end());
        }
        EXPECT_EQ(left, whole->samples[0]) << "cut at " << cut;
        EXPECT_EQ(right, whole->samples[1]) << "cut at " << cut;
        EXPECT_EQ(core.counters().framesReceived, 3);
    }
}

// A frame is 4 bytes: the first 6 give one frame and leave 2, which the next 2 complete. Without
// the carry the second message would give nothing.
TEST(NativeAudioCore, SixThenTwoBytesGiveOneFrameEach) {
    CoreHarness h;
    const auto two = pcm(2);
    h.core.enqueue(std::span(two).first(6), h.generation);
    EXPECT_EQ(h.counters().framesReceived, 1);
    h.core.enqueue(std::vector<std::uint8_t>(2), h.generation);
    EXPECT_EQ(h.counters().framesReceived, 2);
    EXPECT_EQ(h.output.framesScheduled(), 2);
}

TEST(NativeAudioCore, PlaysOnceTheTargetIsBufferedAndCountsUnderruns) {
    CoreHarness h;
    h.send(1000);
    EXPECT_FALSE(h.output.isPlaying());
    h.play(1s); // nothing plays while buffering
    EXPECT_EQ(h.counters().queued, 1000);
    h.send(24);
    EXPECT_TRUE(h.output.isPlaying());
    EXPECT_EQ(h.counters().queued, 1024);

    h.play(1s); // the queue runs dry: each buffer's report finds nothing behind it at the end
    EXPECT_EQ(h.counters().queued, 0);
    // Two buffers were reported, but the first left 24 frames behind it; only the report that
    // empties the queue counts.
    EXPECT_EQ(h.counters().underruns, 1);
    EXPECT_TRUE(h.output.isPlaying()) << "the player keeps running after an underrun";
    EXPECT_EQ(h.counters().framesReceived, 1024);
}

// The device's own missed periods (JACK's xruns) are underruns too, though no larger queue would
// have covered them: however many come, the target stays. None count while the output is lost.
TEST(NativeAudioCore, DeviceUnderrunsCountButLeaveTheTarget) {
    CoreHarness h;
    h.core.setTarget(256);
    h.send(256);
    ASSERT_TRUE(h.output.isPlaying());
    for (int i = 0; i < 4; ++i) {
        h.core.deviceUnderran();
        EXPECT_EQ(h.send(256), std::nullopt);
    }
    EXPECT_EQ(h.counters().underruns, 4);
    EXPECT_EQ(h.core.targetInForce(), 256);

    ASSERT_TRUE(h.core.outputLost("gone"));
    h.core.deviceUnderran();
    EXPECT_EQ(h.counters().underruns, 4);
}

// The queue is set to each level by reporting frames consumed, then one buffer arrives.
TEST(NativeAudioCore, DriftHysteresisAroundTheTarget) {
    // The steps run in order on one core and the correction carries over: 1400 queued expects -1
    // after 1600 but 0 after 1280. Starting is strict, so 1536 and 512 themselves start nothing,
    // while reaching 1280 from above or 768 from below ends a correction.
    struct Step {
        std::int64_t queued; // before the buffer
        std::int64_t frames; // of the buffer sent
        std::int64_t correcting;
        // One frame fewer or more than sent while correcting, except for buffers of 64 frames,
        // which pass unchanged; 65 is cut to 64.
        std::int64_t scheduled; // frames the player was given
    };
    // Target 1024: low 512, settleLow 768, settle 1280, high 1536.
    const Step steps[] = {
        {1536, 256, 0, 256}, {1600, 256, -1, 255}, {1400, 256, -1, 255}, {1281, 256, -1, 255},
        {1280, 256, 0, 256}, {1400, 256, 0, 256},  {1600, 64, -1, 64},   {1600, 65, -1, 64},
        {512, 256, 0, 256},  {500, 256, 1, 257},   {700, 256, 1, 257},   {767, 64, 1, 64},
        {768, 256, 0, 256},  {600, 256, 0, 256},
    };
    CoreHarness h;
    h.send(1024);
    ASSERT_TRUE(h.output.isPlaying());
    std::int64_t trimmed = 0, stretched = 0;
    for (const auto& step : steps) {
        // A fuller queue is reached by a negative report: the first step reports 1024 - 1536 =
        // -512 frames.
        h.core.consumed(h.counters().queued - step.queued, h.generation);
        ASSERT_EQ(h.counters().queued, step.queued);
        const auto scheduledBefore = h.output.framesScheduled();
        h.send(step.frames);
        SCOPED_TRACE("queued " + std::to_string(step.queued) + ", " + std::to_string(step.frames) +
                     " frames");
        EXPECT_EQ(h.counters().correcting, step.correcting);
        EXPECT_EQ(h.output.framesScheduled() - scheduledBefore, step.scheduled);
        EXPECT_EQ(h.counters().queued, step.queued + step.scheduled);
        trimmed += step.scheduled < step.frames;
        stretched += step.scheduled > step.frames;
        EXPECT_EQ(h.counters().trimmed, trimmed);
        EXPECT_EQ(h.counters().stretched, stretched);
    }
}

TEST(NativeAudioCore, NoCorrectionWhileBuffering) {
    constexpr std::int64_t cushion = NativeAudioCore::latenessAllowance; // no device period here
    CoreHarness h;
    for (int i = 0; i < 4; ++i) {
        h.send(512);
    }
    h.send(512); // 2048 queued before it: above high
    ASSERT_EQ(h.counters().correcting, -1);
    h.core.connectionFailed();
    h.generation = *h.core.connect();
    h.send(2000); // buffering again: a full queue is not trimmed, and it starts behind a cushion
    EXPECT_EQ(h.counters().correcting, 0);
    EXPECT_EQ(h.counters().trimmed, 1);
    EXPECT_EQ(h.output.framesScheduled(), 4 * 512 + 511 + cushion + 2000);
}

TEST(NativeAudioCore, SetTargetLogsChangesAndResetsTheCorrection) {
    CoreHarness h;
    EXPECT_EQ(h.core.setTarget(1024), std::nullopt);
    h.send(1024);
    h.send(1024);
    h.send(960);
    ASSERT_EQ(h.counters().correcting, -1);
    EXPECT_EQ(h.core.setTarget(2048), "NATIVE AUDIO buffer target set to 2048 frames");
    EXPECT_EQ(h.counters().correcting, 0);
    EXPECT_EQ(h.counters().targetFrames, 2048);
    h.send(
        256); // 3039 queued (the start's cushion of 32 included): inside the new band, so no trim
    EXPECT_EQ(h.counters().correcting, 0);
    EXPECT_EQ(h.core.setTarget(2048), std::nullopt);
}

TEST(NativeAudioCore, InputBeyondTheCapIsDropped) {
    CoreHarness h;
    while (h.counters().queued < NativeAudioCore::maxQueued) {
        h.send(256);
    }
    const auto full = h.counters();
    // The last message started from below the cap, so the queue can pass it by less than 256
    // frames.
    EXPECT_LT(full.queued, NativeAudioCore::maxQueued + 256);
    for (int i = 0; i < 100; ++i) {
        h.send(300);
    }
    EXPECT_EQ(h.counters().queued, full.queued);
    // Dropped frames are not counted as received.
    EXPECT_EQ(h.counters().framesReceived, full.framesReceived);
    EXPECT_EQ(h.output.framesScheduled(), full.framesReceived);
    // Once the player has taken some, input is taken again.
    h.play(100ms);
    h.send(10);
    EXPECT_EQ(h.counters().framesReceived, full.framesReceived + 10);
}

TEST(NativeAudioCore, AMessageBeyondTheRoomLeftIsTakenUpToTheCapAndItsSplitFrameKept) {
    CoreHarness h;
    h.send(100);
    // A second of audio at once and half a frame: only what fits under the cap is scheduled.
    auto huge = pcm(streamRate);
    huge.insert(huge.end(), {0x01, 0x02});
    h.core.enqueue(huge, h.generation);
    EXPECT_EQ(h.counters().framesReceived, NativeAudioCore::maxQueued);
    EXPECT_EQ(h.counters().queued, NativeAudioCore::maxQueued);
    EXPECT_EQ(h.output.framesScheduled(), NativeAudioCore::maxQueued);

    // The half frame at its end completes with the next message's first two bytes.
    h.play(100ms);
    auto next = pcm(1);
    next.insert(next.begin(), {0x03, 0x04});
    h.core.enqueue(next, h.generation);
    EXPECT_EQ(h.counters().framesReceived, NativeAudioCore::maxQueued + 2);
}

TEST(NativeAudioCore, ReportsOfAFailedConnectionDoNotCount) {
    CoreHarness h;
    h.send(1024);
    h.send(512);
    h.core.enqueue(std::vector<std::uint8_t>(2), h.generation); // half a frame left over
    const auto old = h.generation;
    h.core.connectionFailed();
    EXPECT_FALSE(h.output.isPlaying());
    EXPECT_EQ(h.counters().queued, 0);
    EXPECT_FALSE(h.core.isCurrent(old));
    h.generation = *h.core.connect();
    h.send(100);
    EXPECT_EQ(h.counters().queued, 100)
        << "the leftover half frame was dropped with the old stream";
    // The old buffers' reports arrive late: the new queue is not touched.
    h.core.consumed(1024, old);
    // Together the late reports name 1536 frames, far more than the 100 queued, so counting them
    // would empty the new queue.
    h.core.consumed(512, old);
    h.play(1s); // the device reports the buffers the stop dropped
    // 100 frames are short of the target, so the new connection is still buffering and the second
    // of playback takes none of them.
    EXPECT_EQ(h.counters().queued, 100);
    EXPECT_EQ(h.counters().underruns, 0);
    // 1024 + 512 + 100: the received count runs on across connections.
    EXPECT_EQ(h.counters().framesReceived, 1636);
}

TEST(NativeAudioCore, NothingCountsAfterDeactivation) {
    CoreHarness h;
    h.send(1024);
    h.core.deactivate();
    EXPECT_FALSE(h.output.isPlaying());
    EXPECT_EQ(h.core.connect(), std::nullopt);
    h.core.consumed(1024, h.generation);
    h.core.enqueue(pcm(10), h.generation + 1);
    EXPECT_EQ(h.counters().queued, 0);
    EXPECT_EQ(h.counters().framesReceived, 1024) << "the counters keep their values";
}

TEST(NativeAudioCore, ALostOutputKeepsTheStreamAndIsOpenedAgainEverySecondUntilItIsBack) {
    CoreHarness h;
    h.send(1024);
    h.send(1000);
    h.core.enqueue(std::vector<std::uint8_t>(2), h.generation); // half a frame left over
    h.play(10ms);
    ASSERT_TRUE(h.output.isPlaying());
    EXPECT_EQ(h.core.untilReopen(), std::nullopt);

    h.output.lose("the server is gone");
    EXPECT_EQ(h.core.outputLost("the server is gone"),
              "NATIVE AUDIO output lost: the server is gone; trying again every 1 s");
    EXPECT_EQ(h.core.outputLost("the stream ended"), std::nullopt) << "said once";
    EXPECT_TRUE(h.core.isOutputLost());
    EXPECT_FALSE(h.output.isPlaying());
    const auto received = h.counters().framesReceived;
    for (int i = 0; i < 200; ++i) {
        h.send(256); // far more than the queue holds: dropped, not piled up
    }
    EXPECT_EQ(h.counters().queued, 0);
    EXPECT_EQ(h.counters().framesReceived, received);
    EXPECT_TRUE(h.core.isCurrent(h.generation)) << "the stream stays connected";
    const auto line = h.core.diagnostics();
    EXPECT_NE(line.find(" queued=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" playing=false "), std::string::npos) << line;

    // Tried again a second after the loss, and a second after each failed try.
    EXPECT_EQ(h.core.untilReopen(), 1s);
    h.pass(600ms);
    EXPECT_EQ(h.core.untilReopen(), 400ms);
    h.pass(400ms);
    EXPECT_EQ(h.core.untilReopen(), 0s);
    EXPECT_FALSE(h.output.start());
    h.core.reopenFailed();
    EXPECT_EQ(h.core.untilReopen(), 1s);
    h.pass(1s);

    h.output.comeBack();
    ASSERT_TRUE(h.output.start());
    EXPECT_EQ(h.core.outputBack(h.output.name()), "NATIVE AUDIO output back: clocked test output");
    EXPECT_FALSE(h.core.isOutputLost());
    EXPECT_EQ(h.core.untilReopen(), std::nullopt);
    // The half frame from before the loss completes with the stream's next bytes.
    auto next = pcm(1024);
    next.erase(next.begin(), next.begin() + 2);
    h.core.enqueue(next, h.generation);
    EXPECT_EQ(h.counters().framesReceived, received + 1024);
    EXPECT_TRUE(h.output.isPlaying()) << "plays again once the target is buffered";
    h.play(1ms); // the reports of the buffers the loss dropped come now, and do not count
    EXPECT_GE(h.counters().queued, 1024 - 45);
    EXPECT_EQ(h.counters().underruns, 0);
}

TEST(NativeAudioCore, DiagnosticsLineAndPeak) {
    CoreHarness h;
    EXPECT_EQ(h.core.diagnostics(), "NATIVE AUDIO received=0 frames queued=0 peak=0.0 "
                                    "playing=false target=1024 underruns=0 trimmed=0 stretched=0");
    h.core.enqueue(pcm(1024, -16384), h.generation);
    // The queue holds the start's cushion of silence too.
    EXPECT_EQ(h.core.diagnostics(), "NATIVE AUDIO received=1024 frames queued=1056 peak=0.5 "
                                    "playing=true target=1024 underruns=0 trimmed=0 stretched=0");
    h.core.enqueue(pcm(1, 9830), h.generation);
    EXPECT_EQ(h.counters().peak, 9830 / 32768.0f) << "the peak starts again after each line";
    EXPECT_NE(h.core.diagnostics().find(" peak=0.2999878 "), std::string::npos);
}

} // namespace
} // namespace ostrel
