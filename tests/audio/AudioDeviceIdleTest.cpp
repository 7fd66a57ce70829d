// The sound server's player idle: on a private PulseAudio or PipeWire server it wakes a fraction as
// often while idle as at its small buffer, and back from idle it plays what was scheduled at once,
// at its small buffer again.
#include "Recording.h"
#include "tests/audio/AudioDeviceHarness.h"

#include "audio/PulseAudioOutput.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/ThreadUsage.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <numbers>
#include <string>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A second of a 440 Hz tone at half scale, or of silence.
AudioBuffer second(double level) {
    AudioBuffer buffer{AudioFormat::standard(), streamRate, {}};
    std::vector<float> samples(static_cast<std::size_t>(streamRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<float>(level * std::sin(2 * std::numbers::pi * 440 * i / streamRate));
    }
    buffer.samples = {samples, samples};
    return buffer;
}

// How often this process's threads have been switched out so far: each wake-up is one.
std::int64_t switchesSoFar() {
    std::int64_t switches = 0;
    for (const auto& [thread, usage] : testing::threadsOf(::getpid())) {
        switches += usage.switches;
    }
    return switches;
}

// The wake-ups of this process over a second.
std::int64_t wakeUpsInASecond() {
    const auto before = switchesSoFar();
    std::this_thread::sleep_for(1s);
    return switchesSoFar() - before;
}

class AudioDeviceIdleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioDeviceIdleTest, IdlesAtALongBufferAndPlaysAtOnceWhenBack) {
    testing::TempDirectory folder;
    const auto server = testing::startServer(GetParam(), folder.path(), 48000);
    if (!server->whyNot().empty()) {
        GTEST_SKIP() << "no " << GetParam() << " server to play into: " << server->whyNot();
    }
    const testing::ScopedVariables environment{server->environment()};
    PulseAudioOutput output;
    ASSERT_TRUE(output.start());
    output.play();
    // Past the null sink's first long block, which it renders before it follows its clients.
    std::this_thread::sleep_for(2500ms);
    const auto playing = wakeUpsInASecond();
    // What the queue holds as the idle begins plays out at the long buffer: its first request is
    // larger than the client library hands out at once.
    output.schedule(second(0), [] {});
    output.setIdle(true);
    std::this_thread::sleep_for(1s);
    const auto idle = wakeUpsInASecond();
    EXPECT_LT(idle * 4, playing) << "idle: " << idle << " wake-ups a second, playing: " << playing;
    EXPECT_EQ(output.framesWaiting(), 0) << "the server stopped asking while idle";

    const std::string recording = folder.path() + "/recording.raw";
    ChildProcess::Options parec;
    parec.argv = {"parec",
                  "--device=" + std::string(testing::SoundServer::sink) + ".monitor",
                  "--rate=44100",
                  "--channels=2",
                  "--format=s16le",
                  "--raw",
                  "--latency-msec=10"};
    parec.environment = server->environment();
    parec.stdoutPath = recording;
    auto recorder = ChildProcess::spawn(parec);
    ASSERT_TRUE(recorder) << recorder.error();
    std::this_thread::sleep_for(500ms);

    output.schedule(second(0.5), [] {});
    output.setIdle(false);
    // Taken at the small buffer's pace from now on, not left waiting behind the silence.
    EXPECT_TRUE(waitUntil([&] { return output.framesWaiting() < streamRate; }, 200ms))
        << output.framesWaiting() << " frames not yet taken";
    const bool heard = waitUntil(
        [&] { return testing::firstSound(testing::leftChannel(recording), 0.1f).has_value(); }, 3s);
    recorder->signal(SIGTERM);
    recorder->wait(5s);
    EXPECT_TRUE(heard) << "the tone was not recorded";
    const auto back = wakeUpsInASecond();
    EXPECT_GT(back * 2, playing) << "back: " << back << " wake-ups a second, playing: " << playing;
    output.stopEngine();
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioDeviceIdleTest, ::testing::Values("PulseAudio", "PipeWire"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ostrel
