// The real player: the emulator stand-in's test tone through PortAudio into a private
// PulseAudio server's null sink, recorded from the sink's monitor and checked by its samples.
#include "PulseServer.h"
#include "Recording.h"

#include "app/audio/NativeAudio.h"
#include "app/audio/PortAudioOutput.h"
#include "tests/config/TempDirectory.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/platform/ScopedVariable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

// PortAudio's start-up probe of the system's audio devices leaks a few blocks inside ALSA's and
// JACK's plugin modules (PortAudio alone, started and ended, shows the same), beyond our reach;
// leak checks of native audio's own code run in the other test programs.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}
// The PulseAudio client library, reached through ALSA's plugin, locks its own objects with its
// own threads in code built without ThreadSanitizer, which then sees half of each handover.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\n";
}

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr double recordingRate = 44100;

class PortAudioOutputTest : public ::testing::TestWithParam<double> {};

TEST_P(PortAudioOutputTest, PlaysTheStandInsToneAtItsPitch) {
    const double deviceRate = GetParam();
    testing::TempDirectory folder;
    testing::PulseServer pulse(folder.path(), 48000);
    if (!pulse.whyNot().empty()) {
        GTEST_SKIP() << "no sound server to play into: " << pulse.whyNot();
    }
    std::vector<std::unique_ptr<testing::ScopedVariable>> environment;
    for (const auto& [name, value] : pulse.environment()) {
        environment.push_back(std::make_unique<testing::ScopedVariable>(name, value));
    }

    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    const std::string recording = folder.path() + "/recording.raw";
    ChildProcess::Options parec;
    parec.argv = {
        "parec",          "--device=" + std::string(testing::PulseServer::sink) + ".monitor",
        "--rate=44100",   "--channels=2",
        "--format=s16le", "--raw"};
    parec.environment = pulse.environment();
    parec.stdoutPath = recording;
    parec.stderrPath = folder.path() + "/parec.log";
    auto recorder = ChildProcess::spawn(parec);
    ASSERT_TRUE(recorder) << recorder.error();

    std::mutex mutex;
    std::vector<std::string> lines;
    NativeAudio::Options options;
    options.port = emulator.ports().audio;
    options.settingsPath = folder.write("settings.json", R"({"audioTargetFrames": 512})");
    auto audio = NativeAudio::create(
        std::make_unique<PortAudioOutput>(PortAudioOutput::Options{std::nullopt, deviceRate}),
        options);
    audio->log = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    auto started = audio->start();
    ASSERT_TRUE(started) << started.error().description();
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("NATIVE AUDIO PortAudio ALSA ")) << lines[0];
        const std::string rate = std::to_string(static_cast<int>(deviceRate)) + ".0";
        EXPECT_TRUE(lines[0].ends_with(" output " + rate + " Hz / 2 channels; PCM 44100 Hz stereo"))
            << lines[0];
        EXPECT_TRUE(lines[1].starts_with("NATIVE AUDIO output presentationLatency=")) << lines[1];
    }

    // A second and a quarter of tone; a server in a container may run slower than the wall
    // clock, and a loaded machine may starve the player now and then, so the samples that sound
    // decide, not the time.
    std::vector<float> sounding;
    const bool recorded = waitUntil(
        [&] {
            sounding = testing::soundingPart(testing::leftChannel(recording), 0.05f);
            return sounding.size() >= 44100 + 44100 / 4;
        },
        60s);
    audio->stop();
    recorder->signal(SIGTERM);
    recorder->wait(5s);
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
    const auto log = [&] {
        std::lock_guard lock(mutex);
        return ::testing::PrintToString(lines);
    };
    ASSERT_TRUE(recorded) << sounding.size() << " samples sounded; " << log();

    // Skip the start, where the buffer fills and the converter settles.
    const auto tone = std::span(sounding).subspan(44100 / 4, 44100);
    EXPECT_NEAR(testing::dominantFrequency(tone, recordingRate, 100, 2000), 440, 3) << log();
    float peak = 0;
    for (float sample : tone) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_NEAR(peak, 0.25, 0.05) << "the stand-in's tone level, neither clipped nor lost";
    const auto counters = audio->counters();
    EXPECT_GT(counters.framesReceived, 44100);
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, PortAudioOutputTest, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

} // namespace
} // namespace ostrel
