// A silent stream in virtual time: after a second of it the player is no longer fed and the device
// is told it may idle; the first sound after it plays as promptly as one in the middle of playing,
// and nothing about the silence counts against the target.
#include "CoreHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CoreHarness;
using testing::pcm;

constexpr std::int64_t packetFrames = 256; // the stand-in's packet
constexpr std::int64_t devicePeriod = 16;
constexpr auto packetTime = std::chrono::nanoseconds(packetFrames * 1'000'000'000LL / 44100);

struct Waiting {
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t most = 0;
};

// `duration` of the stream in the stand-in's packets at their own pace, every sample `value`;
// what the device had yet to take as each packet came.
Waiting streamFor(CoreHarness& h, std::chrono::nanoseconds duration, std::int16_t value) {
    Waiting waiting;
    for (auto t = 0ns; t < duration; t += packetTime) {
        waiting.least = std::min(waiting.least, h.output.framesWaiting());
        waiting.most = std::max(waiting.most, h.output.framesWaiting());
        h.core.enqueue(pcm(packetFrames, value), h.generation);
        h.play(packetTime);
    }
    return waiting;
}

class NativeAudioIdle : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(NativeAudioIdle, ASecondOfSilenceIdlesAndTheFirstSoundAfterItIsAsPromptAsAny) {
    const std::int64_t target = GetParam();
    CoreHarness h(44100, devicePeriod);
    h.core.setTarget(target);
    streamFor(h, 2s, 1000);
    // What a packet finds ahead of it in the middle of playing.
    const Waiting playing = streamFor(h, 1s, 1000);
    const auto underruns = h.counters().underruns;

    // One step of the stream's 16 bits either way is silence too.
    streamFor(h, 900ms, 1);
    EXPECT_TRUE(h.output.idleChanges().empty()) << "idle before a second of silence";
    streamFor(h, 200ms, -1);
    EXPECT_EQ(h.output.idleChanges(), std::vector<bool>{true});
    EXPECT_TRUE(h.core.isIdle());
    const auto scheduled = h.output.framesScheduled();
    const auto received = h.counters().framesReceived;
    streamFor(h, 60s, 0);
    EXPECT_EQ(h.output.framesScheduled(), scheduled) << "silence scheduled while idle";
    EXPECT_NEAR(static_cast<double>(h.counters().framesReceived - received), 60 * 44100.0,
                packetFrames);
    EXPECT_EQ(h.counters().underruns, underruns) << "the queue running out while idle counted";
    EXPECT_EQ(h.core.targetInForce(), std::max(target, packetFrames));
    EXPECT_TRUE(h.output.isPlaying());

    // The first sound: the device's silence goes, and the packet waits behind as much as one
    // that comes while playing, give or take the part of a period the device has yet to take.
    h.core.enqueue(pcm(packetFrames, 1000), h.generation);
    EXPECT_EQ(h.output.idleChanges(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(h.core.isIdle());
    const std::int64_t ahead = h.output.framesWaiting() - packetFrames;
    EXPECT_GE(ahead, playing.least - devicePeriod);
    EXPECT_LE(ahead, playing.most);
    h.play(packetTime);
    streamFor(h, 3s, 1000);
    EXPECT_EQ(h.counters().underruns, underruns);
    EXPECT_EQ(h.core.targetInForce(), std::max(target, packetFrames));
}

INSTANTIATE_TEST_SUITE_P(Targets, NativeAudioIdle, ::testing::Values(256, 512, 1024),
                         [](const auto& info) { return "target" + std::to_string(info.param); });

// Idle ends with the stream or the output: a failed connection takes the device back to its small
// buffer, while an output opened afresh starts there by itself and idles again after the silence
// it comes back to; a stream two steps from silence never idles.
TEST(NativeAudioIdleEnds, WithTheConnectionOrTheOutputAndNeverForAQuietSound) {
    CoreHarness h(44100, devicePeriod);
    h.core.setTarget(256);
    streamFor(h, 3s, 2);
    EXPECT_TRUE(h.output.idleChanges().empty());

    streamFor(h, 1100ms, 0);
    ASSERT_TRUE(h.core.isIdle());
    h.core.connectionFailed();
    EXPECT_FALSE(h.core.isIdle());
    EXPECT_EQ(h.output.idleChanges(), (std::vector<bool>{true, false}));

    h.generation = *h.core.connect();
    streamFor(h, 1100ms, 0);
    ASSERT_TRUE(h.core.isIdle()) << "a new connection idles after its own second of silence";
    h.output.lose("the server is gone");
    h.core.outputLost("the server is gone");
    EXPECT_FALSE(h.core.isIdle());
    h.output.comeBack();
    ASSERT_TRUE(h.output.start());
    h.core.outputBack(h.output.name());
    EXPECT_EQ(h.output.idleChanges(), (std::vector<bool>{true, false, true}));
    streamFor(h, 20ms, 0);
    EXPECT_TRUE(h.core.isIdle());
    EXPECT_EQ(h.output.idleChanges(), (std::vector<bool>{true, false, true, true}));
}

} // namespace
} // namespace ostrel
