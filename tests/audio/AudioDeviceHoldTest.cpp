// The smallest target holds on an idle server of either kind. A claim about real time: the test
// runs alone (CTest runs it serially), as on the idle machine it speaks of.
#include "tests/audio/AudioDeviceHarness.h"

#include "audio/PulseAudioOutput.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::loggedAudio;
using testing::realTimeBuild;
using testing::startServer;

// The smallest target, 256 frames, straight to the server: once the first second has played (an
// idle null sink may take nothing for a second or two before that, while the queue waits), no
// dry run for a quarter of a minute, long enough for the null sink's clock, a little off the
// stand-in's, to carry the device's requests past every moment between two packets.
class AudioDeviceHoldTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioDeviceHoldTest, TheSmallestTargetHoldsOnAnIdleServer) {
    if (!realTimeBuild) {
        GTEST_SKIP() << "a sanitizer build runs every thread several times slower than real time";
    }
    testing::TempDirectory folder;
    const auto server = startServer(GetParam(), folder.path(), 48000);
    if (!server->whyNot().empty()) {
        GTEST_SKIP() << "no " << GetParam() << " server to play into: " << server->whyNot();
    }
    const testing::ScopedVariables environment{server->environment()};
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    std::mutex mutex;
    std::vector<std::string> lines;
    NativeAudio::Options options;
    options.port = emulator.ports().audio;
    options.settingsPath = folder.write("settings.json", "{\"audioTargetFrames\": 256}");
    auto audio = loggedAudio(std::make_unique<PulseAudioOutput>(), options, mutex, lines);
    auto started = audio->start();
    ASSERT_TRUE(started) << started.error().description();

    ASSERT_TRUE(waitUntil([&] { return audio->status().playing; }));
    std::this_thread::sleep_for(1s);
    const auto atOneSecond = audio->counters();
    std::this_thread::sleep_for(15s);
    const auto end = audio->counters();
    const auto inForce = audio->status().targetInForce;
    audio->stop();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
    std::lock_guard lock(mutex);
    EXPECT_EQ(end.underruns, atOneSecond.underruns) << ::testing::PrintToString(lines);
    EXPECT_EQ(inForce, 256) << ::testing::PrintToString(lines);
    EXPECT_GT(end.framesReceived - atOneSecond.framesReceived, 44100 * 14) << "the stream went on";
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioDeviceHoldTest, ::testing::Values("PulseAudio", "PipeWire"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ostrel
