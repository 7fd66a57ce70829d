// Minutes of a producer whose clock runs fast and then slow against the device's, in virtual
// time: the drift correction must hold the queue in its band without a single underrun.
#include "CoreHarness.h"

#include "audio/NativeAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CoreHarness;

struct DriftCase {
    std::int64_t target;
    std::int64_t chunk; // frames per message
    double deviation;   // the producer's rate error, both ways in turn
    // The frames the device takes at a time, as a sound server asks for them; 0: a frame at a time.
    std::int64_t period = 0;
};

class NativeAudioDrift : public ::testing::TestWithParam<DriftCase> {};

// One frame per buffer is the most the correction takes out or puts in, so it can follow a
// producer at most 1/(chunk + 1) off: the cases stay inside that.
TEST_P(NativeAudioDrift, QueueStaysInTheBandWithoutUnderruns) {
    const auto [target, chunk, deviation, period] = GetParam();
    CoreHarness h(44100, period);
    ASSERT_TRUE(h.core.setTarget(target) || target == NativeAudioCore::defaultTarget);
    const auto band = NativeAudioCore::band(target);

    constexpr auto step = 1ms;
    constexpr int phaseSteps = 5 * 60 * 1000; // five simulated minutes each way
    double owed = 0;
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max(), highest = 0;
    std::int64_t produced[2] = {0, 0};
    std::int64_t correctedIn[2][2] = {{0, 0}, {0, 0}}; // [phase][trimmed, stretched]
    bool started = false;
    for (int phase = 0; phase < 2; ++phase) {
        const double rate = 44100 * (phase == 0 ? 1 + deviation : 1 - deviation);
        const auto before = h.counters();
        for (int i = 0; i < phaseSteps; ++i) {
            owed += rate * std::chrono::duration<double>(step).count();
            while (owed >= static_cast<double>(chunk)) {
                owed -= static_cast<double>(chunk);
                h.send(chunk);
                produced[phase] += chunk;
            }
            h.play(step);
            started = started || h.output.isPlaying();
            if (started) {
                lowest = std::min(lowest, h.counters().queued);
                highest = std::max(highest, h.counters().queued);
            }
        }
        correctedIn[phase][0] = h.counters().trimmed - before.trimmed;
        correctedIn[phase][1] = h.counters().stretched - before.stretched;
    }
    const auto end = h.counters();
    EXPECT_EQ(end.underruns, 0);
    EXPECT_EQ(h.output.framesMissed(), 0);
    // Sampled between a message and the device's next period, the queue may sit up to a message
    // beyond a threshold before the next message sees it.
    EXPECT_GE(lowest, band.low - chunk);
    EXPECT_LE(highest, band.high + chunk);
    // Each phase's corrections make up that phase's surplus or shortfall, give or take the frames
    // the queue itself moved by.
    const double surplus = static_cast<double>(produced[0]) * deviation / (1 + deviation);
    const double shortfall = static_cast<double>(produced[1]) * deviation / (1 - deviation);
    const double slack = static_cast<double>(band.high - band.low + 2 * chunk);
    EXPECT_NEAR(static_cast<double>(correctedIn[0][0]), surplus, slack);
    EXPECT_NEAR(static_cast<double>(correctedIn[1][1]), shortfall, slack);
    EXPECT_EQ(correctedIn[0][1], 0) << "nothing stretched while the producer ran fast";
    // Trimming that was under way when the producer turned slow ends once the queue is down
    // to settle: at most a frame per buffer over that distance.
    EXPECT_LE(correctedIn[1][0], band.high + chunk - band.settle);
}

INSTANTIATE_TEST_SUITE_P(Producers, NativeAudioDrift,
                         ::testing::Values(DriftCase{1024, 128, 0.005}, DriftCase{2048, 128, 0.005},
                                           DriftCase{512, 128, 0.005}, DriftCase{1024, 256, 0.003},
                                           // A target of one message: the queue lives on its
                                           // cushion, followed there frame by frame.
                                           DriftCase{256, 256, 0.003, 64}),
                         [](const auto& info) {
                             return "target" + std::to_string(info.param.target) + "chunk" +
                                    std::to_string(info.param.chunk) + "drift" +
                                    std::to_string(std::lround(info.param.deviation * 1000)) +
                                    "permille";
                         });

} // namespace
} // namespace ostrel
