// The real players: the emulator stand-in's test tone, straight to a private PulseAudio or
// PipeWire server and through PortAudio (ALSA's PulseAudio plugin), into the server's null sink,
// recorded from the sink's monitor and checked by its samples; and the queue held in its band
// meanwhile.
#include "Recording.h"
#include "tests/audio/AudioDeviceHarness.h"

#include "audio/NativeAudio.h"
#include "audio/PortAudioOutput.h"
#include "audio/PulseAudioOutput.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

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

struct Device {
    const char* output;                // "PulseAudio" or "PortAudio"
    double rate;                       // the sink's, and PortAudio's device rate
    const char* server = "PulseAudio"; // or "PipeWire"
};

using testing::loggedAudio;
using testing::realTimeBuild;
using testing::startServer;

class AudioDeviceTest : public ::testing::TestWithParam<Device> {};

TEST_P(AudioDeviceTest, PlaysTheStandInsToneAtItsPitchWithTheQueueInItsBand) {
    const auto device = GetParam();
    const bool pulseOutput = std::string(device.output) == "PulseAudio";
    const double deviceRate = device.rate;
    testing::TempDirectory folder;
    const auto server = startServer(device.server, folder.path(), static_cast<int>(deviceRate));
    if (!server->whyNot().empty()) {
        GTEST_SKIP() << "no " << device.server << " server to play into: " << server->whyNot();
    }
    const testing::ScopedVariables environment{server->environment()};

    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    const std::string recording = folder.path() + "/recording.raw";
    ChildProcess::Options parec;
    parec.argv = {
        "parec",          "--device=" + std::string(testing::SoundServer::sink) + ".monitor",
        "--rate=44100",   "--channels=2",
        "--format=s16le", "--raw"};
    parec.environment = server->environment();
    parec.stdoutPath = recording;
    parec.stderrPath = folder.path() + "/parec.log";
    auto recorder = ChildProcess::spawn(parec);
    ASSERT_TRUE(recorder) << recorder.error();

    std::mutex mutex;
    std::vector<std::string> lines;
    NativeAudio::Options options;
    options.port = emulator.ports().audio;
    const std::int64_t target = pulseOutput ? 256 : 512;
    options.settingsPath =
        folder.write("settings.json", "{\"audioTargetFrames\": " + std::to_string(target) + "}");
    std::unique_ptr<AudioOutput> output;
    if (pulseOutput) {
        output = std::make_unique<PulseAudioOutput>();
    } else {
        PortAudioOutput::Options portAudio;
        portAudio.sampleRate = deviceRate;
        output = std::make_unique<PortAudioOutput>(portAudio);
    }
    auto audio = loggedAudio(std::move(output), options, mutex, lines);
    auto started = audio->start();
    ASSERT_TRUE(started) << started.error().description();
    {
        // ALSA's own messages of its probe come first, in the log too.
        std::lock_guard lock(mutex);
        const auto device = std::ranges::find_if(lines, [&](const std::string& line) {
            return line.starts_with(pulseOutput ? "NATIVE AUDIO PulseAudio ostrel_null "
                                                : "NATIVE AUDIO PortAudio ALSA ");
        });
        ASSERT_NE(device, lines.end()) << ::testing::PrintToString(lines);
        const std::string rate = std::to_string(static_cast<int>(deviceRate)) + ".0";
        EXPECT_TRUE(device->ends_with(" output " + rate + " Hz / 2 channels; PCM 44100 Hz stereo"))
            << *device;
        ASSERT_NE(device + 1, lines.end());
        EXPECT_TRUE(device[1].starts_with("NATIVE AUDIO output presentationLatency=")) << device[1];
    }

    // A second and a quarter of tone; a server in a container may run slower than the wall
    // clock, and a loaded machine may starve the player now and then, so the samples that sound
    // decide, not the time.
    // Past the start (where a device may take nothing for a while), the queue comes back into its
    // band and stays there: sampled between a buffer and the device's next request, it may sit up
    // to a buffer and a period beyond. Its aim is to be back within a second; on a test machine
    // busy with other tests the sound server itself stalls now and then, hence the slack. A queue
    // left to fill, as it once was, sits above the band for the whole run.
    const auto band = NativeAudioCore::band(std::max(target, audio->counters().targetFrames));
    const auto settled = std::chrono::steady_clock::now() + 2s;
    std::chrono::steady_clock::time_point lastInBand = settled;
    auto longestAbove = 0ms;
    std::vector<float> sounding;
    const bool recorded = waitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (audio->counters().queued <= band.high + 256 + 512 || now < settled) {
                lastInBand = std::max(now, settled);
            }
            longestAbove =
                std::max(longestAbove,
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - lastInBand));
            sounding = testing::soundingPart(testing::leftChannel(recording), 0.05f);
            return sounding.size() >= 44100 + 44100 / 4 && now > settled + 4s;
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
    // Through ALSA's PulseAudio plugin the device takes large bursts whatever period it is
    // asked for (which is why a sound server is spoken to directly): only the direct player is
    // held to the band here.
    if (pulseOutput) {
        EXPECT_LT(longestAbove, 3s) << "the queue sat above its band; " << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioDeviceTest,
                         ::testing::Values(Device{"PulseAudio", 44100}, Device{"PulseAudio", 48000},
                                           Device{"PortAudio", 44100}, Device{"PortAudio", 48000},
                                           Device{"PulseAudio", 44100, "PipeWire"},
                                           Device{"PulseAudio", 48000, "PipeWire"}),
                         [](const auto& info) {
                             return std::string(info.param.output) +
                                    std::to_string(static_cast<int>(info.param.rate)) + "Hz" +
                                    (std::string(info.param.server) == "PipeWire" ? "OnPipeWire"
                                                                                  : "");
                         });

// The sound server ends and comes back, three times: each time the loss is said once, the
// emulator's stream stays connected, and the output is opened again and sounds.
class AudioDeviceRestartTest : public ::testing::TestWithParam<Device> {};

TEST_P(AudioDeviceRestartTest, ComesBackEachTimeTheServerIsRestarted) {
    const auto device = GetParam();
    const bool pulseOutput = std::string(device.output) == "PulseAudio";
    testing::TempDirectory folder;
    auto pulse = startServer(device.server, folder.path(), 44100);
    if (!pulse->whyNot().empty()) {
        GTEST_SKIP() << "no " << device.server << " server to play into: " << pulse->whyNot();
    }
    const testing::ScopedVariables environment{pulse->environment()};
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    std::mutex mutex;
    std::vector<std::string> lines;
    const auto log = [&] {
        std::lock_guard lock(mutex);
        return ::testing::PrintToString(lines);
    };
    const auto count = [&](const std::string& prefix) {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(prefix); });
    };
    NativeAudio::Options options;
    options.port = emulator.ports().audio;
    options.settingsPath = folder.write("settings.json", "{\"audioTargetFrames\": 512}");
    std::unique_ptr<AudioOutput> output;
    if (pulseOutput) {
        output = std::make_unique<PulseAudioOutput>();
    } else {
        output = std::make_unique<PortAudioOutput>();
    }
    auto audio = loggedAudio(std::move(output), options, mutex, lines);
    auto started = audio->start();
    ASSERT_TRUE(started) << started.error().description();

    // A fifth of a second of the tone recorded from the server now running, within the limit.
    const auto sounds = [&](int round) {
        const std::string recording =
            folder.path() + "/recording-" + std::to_string(round) + ".raw";
        ChildProcess::Options parec;
        parec.argv = {
            "parec",          "--device=" + std::string(testing::SoundServer::sink) + ".monitor",
            "--rate=44100",   "--channels=2",
            "--format=s16le", "--raw"};
        parec.environment = pulse->environment();
        parec.stdoutPath = recording;
        parec.stderrPath = folder.path() + "/parec.log";
        auto recorder = ChildProcess::spawn(parec);
        if (!recorder) {
            return false;
        }
        const bool sounded = waitUntil(
            [&] {
                return testing::soundingPart(testing::leftChannel(recording), 0.05f).size() >=
                       44100 / 5;
            },
            20s);
        recorder->signal(SIGTERM);
        recorder->wait(5s);
        return sounded;
    };

    ASSERT_TRUE(sounds(0)) << log();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        pulse.reset();
        ASSERT_TRUE(waitUntil([&] { return audio->status().outputLost; })) << log();
        EXPECT_FALSE(audio->status().playing);
        std::this_thread::sleep_for(1500ms); // a try or two while it is gone
        pulse = startServer(device.server, folder.path(), 44100);
        ASSERT_EQ(pulse->whyNot(), "");
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] { return count("NATIVE AUDIO output back: ") == round; }, 20s))
            << log();
        // Back within a try and an opening; slack for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - back, 6s) << log();
        EXPECT_TRUE(sounds(round)) << log();
        EXPECT_EQ(count("NATIVE AUDIO output lost: "), round) << log();
    }
    audio->stop();
    EXPECT_EQ(count("NATIVE AUDIO connection: "), 0) << "the stream stayed connected; " << log();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

INSTANTIATE_TEST_SUITE_P(Outputs, AudioDeviceRestartTest,
                         ::testing::Values(Device{"PulseAudio", 44100}, Device{"PortAudio", 44100},
                                           Device{"PulseAudio", 44100, "PipeWire"}),
                         [](const auto& info) {
                             return std::string(info.param.output) +
                                    (std::string(info.param.server) == "PipeWire" ? "OnPipeWire"
                                                                                  : "");
                         });

} // namespace
} // namespace ostrel
