// The JACK player on PipeWire's JACK service (Debian's pipewire-jack), the JACK a PipeWire desktop
// has: this program runs with PipeWire's libjack ahead of jackd's on its library path, as pw-jack
// runs a program, against a private PipeWire at 48000 Hz. The client's ports go to the default
// sink's, the tone plays at its pitch, the process thread's priority is what the thread has, and
// a quantum forced while playing moves the smallest target.
#include "JackPlayerTest.h"

#include "tests/emulator/EmulatorProcess.h"
#include "tests/support/PipeWireServer.h"
#include "tests/support/ScopedVariable.h"

#include <dlfcn.h>

#include <regex>
#include <thread>

// PipeWire's libjack keeps what it allocated for the client's ports and properties after the
// client is closed (jackd's frees it all; its tests find no leak): beyond our reach.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:pipewire-0.3/jack/libjack.so\n";
}

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Connect = JackAudioOutput::Connect;

constexpr int graphRate = 48000;

// The file the JACK library in this process was loaded from.
std::string jackLibrary() {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0 && info.dli_fname
               ? info.dli_fname
               : "";
}

class PipeWireJackTest : public testing::JackPlayerTest {
protected:
    void SetUp() override {
        if (const auto library = jackLibrary(); library.find("/pipewire-") == std::string::npos) {
            GTEST_SKIP() << "PipeWire's JACK library (package pipewire-jack) is not the one "
                            "loaded: "
                         << library;
        }
        if (!server.whyNot().empty()) {
            GTEST_SKIP() << "no PipeWire server to play into: " << server.whyNot();
        }
    }

    // The graph's period from now on, for every client, as a user's `pw-metadata` sets it.
    bool forceQuantum(int frames) {
        return server.ask(
            {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)});
    }

    testing::PipeWireServer server{folder.path(), graphRate};
    testing::ScopedVariables environment{server.environment()};
};

TEST_F(PipeWireJackTest, PlaysTheToneAtItsPitchIntoTheDefaultSinksPorts) {
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    startAudio(Connect::automatic, emulator.ports().audio);

    testing::JackTestClient listener;
    ASSERT_TRUE(listener.isOpen());
    EXPECT_EQ(listener.sampleRate(), graphRate);
    const auto sink = listener.physicalPlaybackPorts();
    ASSERT_GE(sink.size(), 2u) << "the null sink's ports";
    // PipeWire makes the links after the calls that ask for them have returned.
    EXPECT_TRUE(waitUntil([&] {
        return listener.connections("Ostrel:out_L") == std::vector<std::string>{sink[0]} &&
               listener.connections("Ostrel:out_R") == std::vector<std::string>{sink[1]};
    })) << ::testing::PrintToString(listener.connections("Ostrel:out_L"))
        << ::testing::PrintToString(listener.connections("Ostrel:out_R"));
    EXPECT_EQ(count("NATIVE AUDIO JACK Ostrel to " + sink[0] + ", " + sink[1] +
                    " output 48000.0 Hz / 2 channels; PCM 44100 Hz stereo"),
              1)
        << log();
    // PipeWire's library names a priority (-6) even where the system granted none.
    const std::regex priority(
        "NATIVE AUDIO device thread: (real-time priority [1-9][0-9]* \\(JACK\\)"
        "|normal priority \\(JACK's real-time was not granted\\))");
    EXPECT_EQ(countMatching(priority), 1) << log();

    ASSERT_TRUE(listener.record("Ostrel:out_L"));
    std::vector<float> sounding;
    ASSERT_TRUE(waitUntil(
        [&] {
            sounding = testing::soundingPart(listener.recorded(), 0.05f);
            return sounding.size() >= graphRate;
        },
        20s, 10ms))
        << log();
    EXPECT_NEAR(testing::dominantFrequency(sounding, graphRate, 100, 2000), 440, 3) << log();
    audio->stop();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

// PipeWire's graph changes its period whenever a client asks for a shorter one or the user forces
// one: the player follows it each way and plays on.
TEST_F(PipeWireJackTest, AQuantumForcedWhilePlayingMovesTheSmallestTargetWithIt) {
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    // The quantum the graph takes up may reach the player once more after it starts: each change
    // is known by a new line, whatever came before.
    const auto told = [&](int streamFrames) {
        return count("NATIVE AUDIO the device now takes " + std::to_string(streamFrames) +
                     " frames at a time");
    };
    ASSERT_TRUE(forceQuantum(1024));
    startAudio(Connect::automatic, emulator.ports().audio, 256);
    // 1024 frames at 48000 Hz are 941 of the stream's, 256 are 235.
    ASSERT_TRUE(waitUntil([&] { return audio->status().targetInForce == 1024; })) << log();
    ASSERT_TRUE(sounds()) << log();

    const auto before = told(235);
    ASSERT_TRUE(forceQuantum(256));
    ASSERT_TRUE(waitUntil([&] { return told(235) > before; })) << log();
    EXPECT_EQ(audio->status().targetInForce, 256);
    EXPECT_TRUE(sounds()) << log();

    const auto back = told(941);
    ASSERT_TRUE(forceQuantum(1024));
    ASSERT_TRUE(waitUntil([&] { return told(941) > back; })) << log();
    EXPECT_EQ(audio->status().targetInForce, 1024);
    EXPECT_TRUE(sounds()) << log();
    audio->stop();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

} // namespace
} // namespace ostrel
