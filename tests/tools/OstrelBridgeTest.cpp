#include "platform/ChildProcess.h"
#include "runtime/BridgeLock.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// ostrel-bridge as a user runs it: on the virtual MIDI system (no Touch plugged), with its lock
// file and output in a folder of the test's own.
class OstrelBridgeTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in order of declaration, and the two
    // paths below are built from it.
    testing::TempDirectory folder;
    std::string out = folder.path() + "/stdout";
    std::string err = folder.path() + "/stderr";

    // Standard error goes to err even when output names another target, so failure messages can
    // quote it in every test.
    ChildProcess run(std::vector<std::string> arguments, std::optional<std::string> output = {}) {
        ChildProcess::Options options;
        // The program's own path comes first, as argv[0], and the test's arguments follow it.
        options.argv = {OSTREL_BRIDGE_PROGRAM};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = {{"OSTREL_MIDI", "virtual"}, {"XDG_STATE_HOME", folder.path()}};
        options.stdoutPath = output.value_or(out);
        options.stderrPath = err;
        auto child = ChildProcess::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(*child);
    }
    std::vector<std::string> configuration() const {
        const std::string root = OSTREL_SOURCE_DIR;
        return {"--root", root};
    }

    // The bridge on a virtual Touch whose PLAY is pressed and held, once the emulator has the
    // press; the emulator lit PLAY, so the stop has a light to turn off.
    ChildProcess holdingPlay(WebSocketTestServer& server, std::optional<std::string> output = {}) {
        // The script's note 52 is hexadecimal for 82, the number PLAY's LED has on the Touch. The
        // emulator knows PLAY as 14, hexadecimal 0E, so the greeting lights LED 14 and the press
        // is expected to arrive as 90 0E 7F.
        server.setGreeting(R"({"t":"led","id":14,"v":2})");
        const std::string script = folder.write("hold.replay", "touch public 90 52 7F\n");
        auto arguments = configuration();
        // With --keep the bridge stays up after the script has ended, so PLAY is still held when a
        // test sends its signal.
        arguments.insert(arguments.end(),
                         {"--url", server.url(), "--virtual-touch", script, "--keep"});
        ChildProcess bridge = run(arguments, std::move(output));
        EXPECT_TRUE(waitUntil([&] { return countOf(server, playPressed) == 1; }, 30s))
            << testing::fileContents(err);
        return bridge;
    }
    static long countOf(WebSocketTestServer& server, const std::string& frame) {
        return std::ranges::count(server.received(), frame);
    }
    // What the emulator is sent for PLAY pressed and let go.
    const std::string playPressed = R"({"t":"send","hex":"90 0E 7F"})";
    const std::string playReleased = R"({"t":"send","hex":"80 0E 00"})";
};

TEST_F(OstrelBridgeTest, HelpListsTheOptionsAndBadOptionsAreRefused) {
    EXPECT_EQ(run({"--help"}).wait(10s), 0);
    const std::string help = testing::fileContents(out);
    for (const char* option :
         {"--url", "--root", "--profile", "--mapping", "--controls", "--verbose", "--no-lights",
          "--virtual-touch", "--keep", "--audio", "--audio-output", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }

    EXPECT_EQ(run({"--no-such-option"}).wait(10s), 64);
    EXPECT_NE(testing::fileContents(err).find("no-such-option"), std::string::npos)
        << testing::fileContents(err);
}

TEST_F(OstrelBridgeTest, StartFailuresPrintTheErrorAndExitWithItsCode) {
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--url", "http//nowhere"});
    EXPECT_EQ(run(arguments).wait(10s), 1);
    EXPECT_EQ(testing::fileContents(err), "configuration error: bad server URL http//nowhere\n");

    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    // The lock is taken in the test's own process, after XDG_STATE_HOME is pointed at the folder
    // the child is given, so both use the same lock file. It has to stay held until the child has
    // exited.
    auto held = BridgeLock::acquire();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(run(configuration()).wait(10s), 2);
    // The whole file is compared, so this also expects that the configuration error of the run
    // before is no longer in it.
    EXPECT_EQ(testing::fileContents(err),
              "refusing to start: another Ostrel bridge or app is already running (lock " +
                  (*held)->path() + ")\n");
}

// The outputs are listed, and a name that is none of them is refused on the command line before
// anything starts. Named by the setting, it is native audio that cannot start, and the bridge runs
// on without it, as it does without a sound output.
TEST_F(OstrelBridgeTest, TheAudioOutputsAreListedAndANameThatIsNoneOfThemIsRefused) {
    testing::PulseServer pulse(folder.path(), 48000);
    if (!pulse.whyNot().empty()) {
        GTEST_SKIP() << "no sound server to list: " << pulse.whyNot();
    }
    testing::ScopedVariables environment(pulse.environment());
    EXPECT_EQ(run({"--list-audio-outputs"}).wait(10s), 0);
    EXPECT_EQ(testing::fileContents(out), "ostrel_null\tNull Output (default)\n");

    const std::string refused =
        "unknown audio output \"nowhere\"; the outputs there are: ostrel_null";
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--audio-output", "nowhere"});
    EXPECT_EQ(run(arguments).wait(10s), 1);
    EXPECT_EQ(testing::fileContents(err), "ostrel-bridge: " + refused + "\n");

    folder.write("config/ostrel/settings.json", R"({"audioOutput": "nowhere"})");
    testing::ScopedVariable config("XDG_CONFIG_HOME", folder.path() + "/config");
    WebSocketTestServer server;
    arguments = configuration();
    arguments.insert(arguments.end(), {"--url", server.url(), "--audio"});
    ChildProcess bridge = run(arguments);
    EXPECT_TRUE(waitUntil([&] { return !server.received().empty(); }))
        << testing::fileContents(err);
    EXPECT_TRUE(waitUntil([&] {
        return testing::fileContents(err) == "ostrel-bridge: no sound output (" + refused +
                                                 "); the bridge runs on without sound\n";
    })) << testing::fileContents(err);
    ASSERT_TRUE(bridge.signal(SIGTERM));
    EXPECT_EQ(bridge.wait(20s), 0);
}

TEST_F(OstrelBridgeTest, RunsUntilSigtermThenClosesTheSocketAndExitsCleanly) {
    WebSocketTestServer server;
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--url", server.url()});
    ChildProcess bridge = run(arguments);
    // A first frame at the server shows that the socket is up. Without this wait the signal could
    // come before there is a connection to close.
    ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }))
        << testing::fileContents(err);

    ASSERT_TRUE(bridge.signal(SIGTERM));
    EXPECT_EQ(bridge.wait(20s), 0);
    const std::string log = testing::fileContents(out);
    EXPECT_NE(log.find("MPC Touch not found; waiting for it to appear\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("bridge socket connected: " + server.url() + "\n"), std::string::npos)
        << log;
    // The server may note the close a little after the process has gone, hence the wait before the
    // codes are compared.
    EXPECT_TRUE(waitUntil([&] { return !server.closeCodes().empty(); }));
    // 1001 is the WebSocket code for an endpoint that is going away, and the list must hold it
    // exactly once.
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1001});
}

// A closed terminal or SSH session sends SIGHUP: the bridge stops as on Ctrl-C, so the emulator
// is not left with a button held and the Touch is not left lit.
TEST_F(OstrelBridgeTest, SighupRunsTheStopSequence) {
    WebSocketTestServer server;
    ChildProcess bridge = holdingPlay(server);
    EXPECT_EQ(countOf(server, playReleased), 0);

    ASSERT_TRUE(bridge.signal(SIGHUP));
    ASSERT_EQ(bridge.wait(20s), 0) << testing::fileContents(err);
    EXPECT_EQ(countOf(server, playReleased), 1);
    EXPECT_TRUE(waitUntil([&] { return !server.closeCodes().empty(); }));
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1001});
    const std::string log = testing::fileContents(out);
    EXPECT_LT(log.find("touch <- PLAY lit\n"), log.rfind("touch <- PLAY off\n")) << log;
}

// As `ostrel-bridge | head -1`: the reader takes a line and goes. The bridge runs on, and its
// stop, which prints the lights going off, still releases the button and closes the socket.
TEST_F(OstrelBridgeTest, AClosedOutputPipeEndsNeitherTheBridgeNorItsStop) {
    WebSocketTestServer server;
    const std::string pipe = folder.path() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open before the bridge, so that its own open of the pipe does not wait for a reader.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ChildProcess bridge = holdingPlay(server, pipe);
    std::string firstLine;
    char c = 0;
    // The line is read byte by byte, each after a poll of up to ten seconds, so a silent bridge
    // fails the test instead of hanging it and nothing beyond the first line is taken.
    while (firstLine.empty() || firstLine.back() != '\n') {
        pollfd readable{.fd = reader, .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "no line from the bridge";
        ASSERT_EQ(::read(reader, &c, 1), 1);
        firstLine += c;
    }
    ::close(reader);

    // The read end is closed by now, so whatever the bridge prints while stopping goes to a pipe
    // without a reader. Writing there raises SIGPIPE, which by default ends a process, and an exit
    // status of 0 shows that the bridge outlived it.
    ASSERT_TRUE(bridge.signal(SIGTERM));
    ASSERT_EQ(bridge.wait(20s), 0) << testing::fileContents(err);
    EXPECT_EQ(countOf(server, playReleased), 1);
    EXPECT_TRUE(waitUntil([&] { return !server.closeCodes().empty(); }));
    EXPECT_EQ(server.closeCodes(), std::vector<std::uint16_t>{1001});
}

TEST_F(OstrelBridgeTest, AVirtualTouchPlaysItsScriptPrintsItsLightsAndStopsByItself) {
    WebSocketTestServer server;
    // The emulator greets the bridge with its PLAY LED lit.
    server.setGreeting(R"({"t":"led","id":14,"v":2})");
    const std::string script = folder.write("pads.replay", "# PAD 1 hit and let go\n"
                                                           "touch public 99 25 64\n"
                                                           "advance 50\n"
                                                           "hello vm=true\n"
                                                           "touch public 89 25 00\n");
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--url", server.url(), "--virtual-touch", script});
    ChildProcess bridge = run(arguments);
    ASSERT_EQ(bridge.wait(30s), 0) << testing::fileContents(err);

    const auto frames = server.received();
    const auto hit = std::find(frames.begin(), frames.end(), R"({"t":"send","hex":"99 25 64"})");
    ASSERT_NE(hit, frames.end());
    EXPECT_NE(std::find(hit, frames.end(), R"({"t":"send","hex":"89 25 00"})"), frames.end());
    const std::string log = testing::fileContents(out);
    const auto started = log.find("touch <- start-up F0 47 7F 37 62 00 01 65 F7\n");
    const auto lit = log.find("touch <- PLAY lit\n");
    const auto off = log.rfind("touch <- PLAY off\n");
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(lit, std::string::npos) << log;
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(started, lit);
    EXPECT_LT(lit, off) << "the stop turns the lights off last";
    // What the player did, by the profile's names, and its closing line.
    const auto pressed = log.find("player: PAD 1 pressed, velocity 100\n");
    const auto released = log.find("player: PAD 1 released\n");
    const auto played = log.find("player: done, 2 Touch messages played\n");
    ASSERT_NE(pressed, std::string::npos) << log;
    EXPECT_LT(started, pressed);
    EXPECT_LT(pressed, released);
    EXPECT_LT(released, played);
}

// Its log lines may go to a file: the terminal hears that there is no sound all the same, and
// the bridge goes on.
TEST_F(OstrelBridgeTest, WithoutASoundOutputAudioSaysSoOnStandardErrorAndTheBridgeRunsOn) {
    std::error_code error;
    for (const auto& device : std::filesystem::directory_iterator("/dev/snd", error)) {
        const std::string name = device.path().filename().string();
        if (name.starts_with("pcmC") && name.ends_with("p")) {
            GTEST_SKIP() << "this machine has a playback device (" << name << ")";
        }
    }
    testing::ScopedVariable pulse("PULSE_SERVER", "unix:" + folder.path() + "/no-server");
    // Probing for a device loads the audio libraries' plugins and unloads them; what they keep is
    // out of LeakSanitizer's sight once they are gone, so under it the bridge would end reporting a
    // leak of theirs rather than with its own exit status.
    testing::ScopedVariable leaks("LSAN_OPTIONS", "detect_leaks=0");
    WebSocketTestServer server;
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--url", server.url(), "--audio"});
    ChildProcess bridge = run(arguments);
    const std::string said = "); the bridge runs on without sound\n";
    EXPECT_TRUE(
        waitUntil([&] { return testing::fileContents(err).find(said) != std::string::npos; }, 20s))
        << testing::fileContents(err);
    EXPECT_TRUE(testing::fileContents(err).starts_with("ostrel-bridge: no sound output ("))
        << testing::fileContents(err);
    // It goes on: the emulator's socket is reached.
    EXPECT_TRUE(waitUntil([&] { return !server.received().empty(); }, 20s));
    ASSERT_TRUE(bridge.signal(SIGTERM));
    EXPECT_EQ(bridge.wait(20s), 0);
}

// An emulator that takes the connection and then reads nothing: what waits for it is bounded, and
// past the bound the bridge lets the connection go and connects again, rather than pile up frames.
TEST_F(OstrelBridgeTest, AnEmulatorThatReadsNothingIsLetGoOfOnceItsFramesPassTheBound) {
    WebSocketTestServer server;
    server.goSilent();
    // Far more than the bound and the kernel's buffers together: PAD 1 hit and let go, over and
    // over, each a frame of some 30 bytes.
    std::string hits;
    for (int i = 0; i < 150'000; ++i) {
        hits += "touch public 99 25 64\ntouch public 89 25 00\n";
    }
    const std::string script = folder.write("hits.replay", hits);
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--url", server.url(), "--virtual-touch", script, "--keep"});
    ChildProcess bridge = run(arguments);
    const auto logged = [&](const std::string& text) {
        return testing::fileContents(out).find(text) != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(
        [&] { return logged("bridge socket: the emulator is not taking what is sent ("); }, 60s))
        << testing::fileContents(err);
    EXPECT_TRUE(logged(" bytes waiting); dropping the connection\n"));
    EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() >= 2; }, 30s))
        << "the bridge connects again";
    ASSERT_TRUE(bridge.signal(SIGTERM));
    EXPECT_EQ(bridge.wait(30s), 0) << testing::fileContents(err);
}

TEST_F(OstrelBridgeTest, AnUnreadableVirtualTouchScriptIsAUsageError) {
    const std::string script = folder.write("bad.replay", "touch sideways 90 00 00\n");
    auto arguments = configuration();
    arguments.insert(arguments.end(), {"--virtual-touch", script});
    EXPECT_EQ(run(arguments).wait(10s), 64);
    EXPECT_NE(testing::fileContents(err).find("bad.replay: line 1: "), std::string::npos)
        << testing::fileContents(err);
    EXPECT_EQ(run({"--virtual-touch", folder.path() + "/absent.replay"}).wait(10s), 64);
}

} // namespace
} // namespace ostrel
