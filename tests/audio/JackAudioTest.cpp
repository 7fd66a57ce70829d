// The JACK player on a private jackd (dummy backend, 48000 Hz, so the stream is converted): the
// client's ports and where they go, the stand-in's tone read back from a second client, the
// server's xruns counted as underruns, the server's period set anew while playing, and the server
// killed and started again.
#include "JackPlayerTest.h"

#include "tests/emulator/EmulatorProcess.h"
#include "tests/support/JackServer.h"
#include "tests/support/ScopedVariable.h"

#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Connect = JackAudioOutput::Connect;

constexpr int jackRate = 48000;
constexpr int jackPeriod = 256;

// A private jackd for each test.
class JackAudioTest : public testing::JackPlayerTest {
protected:
    void SetUp() override {
        if (!server.whyNot().empty()) {
            GTEST_SKIP() << "no JACK server to play into: " << server.whyNot();
        }
    }

    testing::JackServer server{folder.path(), jackRate, jackPeriod};
    testing::ScopedVariables environment{server.environment()};
};

struct Routing {
    Connect connect;
    const char* name; // as the output is logged
    std::vector<std::string> left, right;
};

void PrintTo(const Routing& routing, std::ostream* out) {
    *out << routing.name;
}

class JackRoutingTest : public JackAudioTest, public ::testing::WithParamInterface<Routing> {};

TEST_P(JackRoutingTest, PlaysTheToneAtItsPitchFromOurPortsRoutedAsTheSettingSays) {
    const Routing routing = GetParam();
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    startAudio(routing.connect, emulator.ports().audio);
    EXPECT_EQ(count(std::string("NATIVE AUDIO ") + routing.name +
                    " output 48000.0 Hz / 2 channels; PCM 44100 Hz stereo"),
              1)
        << log();
    EXPECT_EQ(count("NATIVE AUDIO device thread: normal priority (the JACK server runs without "
                    "real-time)"),
              1)
        << log();

    testing::JackTestClient listener;
    ASSERT_TRUE(listener.isOpen());
    EXPECT_EQ(listener.ports("^Ostrel:"),
              (std::vector<std::string>{"Ostrel:out_L", "Ostrel:out_R"}));
    EXPECT_EQ(listener.connections("Ostrel:out_L"), routing.left);
    EXPECT_EQ(listener.connections("Ostrel:out_R"), routing.right);

    // A second and a quarter of the tone from out_L; the samples that sound decide, not the time,
    // as a loaded machine may starve the player now and then.
    ASSERT_TRUE(listener.record("Ostrel:out_L"));
    std::vector<float> sounding;
    ASSERT_TRUE(waitUntil(
        [&] {
            sounding = testing::soundingPart(listener.recorded(), 0.05f);
            return sounding.size() >= jackRate + jackRate / 4;
        },
        30s, 10ms))
        << sounding.size() << " samples sounded; " << log();
    // Past the start, where the buffer fills and the converter settles.
    const auto tone = std::span(sounding).subspan(jackRate / 4, jackRate);
    EXPECT_NEAR(testing::dominantFrequency(tone, jackRate, 100, 2000), 440, 3) << log();
    float peak = 0;
    for (float sample : tone) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_NEAR(peak, 0.25, 0.05) << "the stand-in's tone level, neither clipped nor lost";
    audio->stop();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, JackRoutingTest,
    ::testing::Values(Routing{Connect::automatic,
                              "JACK Ostrel to system:playback_1, system:playback_2",
                              {"system:playback_1"},
                              {"system:playback_2"}},
                      Routing{Connect::none, "JACK Ostrel (not connected)", {}, {}}),
    [](const auto& info) { return info.param.connect == Connect::none ? "None" : "Auto"; });

// With no stream from the emulator the queue never plays, so it cannot run dry: every underrun
// counted is one of the server's xruns.
TEST_F(JackAudioTest, TheServersXrunsCountAsUnderruns) {
    startAudio(Connect::automatic, 9); // the discard port: nothing listens there
    testing::JackTestClient slow;
    ASSERT_TRUE(slow.isOpen());
    std::this_thread::sleep_for(200ms);
    const auto before = audio->counters().underruns;
    slow.stallOnce(40ms);
    EXPECT_TRUE(waitUntil([&] { return audio->counters().underruns > before; })) << log();
}

// The user sets the server's period anew while the tone plays (jack_bufsize, a patchbay's buffer
// menu): the smallest target and the band follow it up and back down, and the tone plays on. Left
// at the old period's, the queue, which then swings by 941 frames a request, is found above the
// band and trimmed some 30 times a second on an idle machine; how often a loaded one trims is no
// measure of it, so the target in force is what is checked.
TEST_F(JackAudioTest, APeriodSetAnewWhilePlayingMovesTheSmallestTargetWithIt) {
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    startAudio(Connect::automatic, emulator.ports().audio, 256);
    ASSERT_TRUE(sounds()) << log();
    EXPECT_EQ(audio->status().targetInForce, 256);

    testing::JackTestClient patchbay;
    ASSERT_TRUE(patchbay.isOpen());
    ASSERT_TRUE(patchbay.setPeriod(1024));
    // 1024 frames at 48000 Hz are 941 of the stream's.
    ASSERT_TRUE(waitUntil([&] {
        return count("NATIVE AUDIO the device now takes 941 frames at a time") == 1;
    })) << log();
    EXPECT_EQ(count("NATIVE AUDIO the device takes 941 frames at a time: playing at a target of "
                    "1024 frames, not 256"),
              1)
        << log();
    EXPECT_EQ(audio->status().targetInForce, 1024);
    ASSERT_TRUE(sounds()) << log();

    ASSERT_TRUE(patchbay.setPeriod(jackPeriod));
    ASSERT_TRUE(waitUntil([&] {
        return count("NATIVE AUDIO the device now takes 235 frames at a time") == 1;
    })) << log();
    EXPECT_EQ(audio->status().targetInForce, 256);
    EXPECT_TRUE(sounds()) << log();
    audio->stop();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

// The server killed and started again, twice: each time the loss is said once with the server's
// name, the emulator's stream stays connected, and the client comes back on the new server with
// its ports connected again and sounds.
TEST_F(JackAudioTest, TheServerKilledAndStartedAgainIsTheOutputLostThenBack) {
    testing::EmulatorProcess emulator(folder.path(), {0, 0, 0}, {"--tone", "440"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    startAudio(Connect::automatic, emulator.ports().audio);
    ASSERT_TRUE(sounds()) << log();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        server.kill();
        ASSERT_TRUE(waitUntil([&] { return audio->status().outputLost; })) << log();
        EXPECT_FALSE(audio->status().playing);
        EXPECT_EQ(
            count("NATIVE AUDIO output lost: JACK: the server \"" + server.name() + "\" went away"),
            round)
            << log();
        std::this_thread::sleep_for(1500ms); // a try or two while it is gone
        server.start();
        ASSERT_EQ(server.whyNot(), "");
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil(
            [&] {
                return count("NATIVE AUDIO output back: JACK Ostrel to system:playback_1, "
                             "system:playback_2") == round;
            },
            20s))
            << log();
        // Back within a try and an opening; slack for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - back, 6s) << log();
        EXPECT_TRUE(sounds()) << log();
    }
    EXPECT_EQ(count("NATIVE AUDIO output lost: "), 2) << log();
    audio->stop();
    EXPECT_EQ(count("NATIVE AUDIO connection: "), 0) << "the stream stayed connected; " << log();
    EXPECT_EQ(emulator.stop(), "stopped\n");
    emulator.wait(10s);
}

} // namespace
} // namespace ostrel
