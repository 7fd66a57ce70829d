/*
 * Runs the emulator as a separate process in a temporary folder and checks from outside what it
 * remembers, answers and reports. Tests reach it through one-shot commands on the control port and
 * through a FrameClient that connects as a bridge and records frames. Where the emulator should
 * start, listening() has to succeed first, because the ports are chosen at run time and read from
 * its output. Such a run ends with a stop command or a signal, followed by a check of the exit
 * status.
 */
#include "EmulatorProcess.h"

#include "config/JSONValue.h"
#include "tests/support/TempDirectory.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The level of one LED in the emulator's "hello" (absent when it has no such LED).
std::optional<std::int64_t> helloLed(const std::string& hello, const std::string& id) {
    auto json = JSONValue::parse(hello);
    // The order matters: each test guards the dereference in the next. An absent LED gives no
    // value, which keeps it distinct from a dark one at level 0.
    if (!json || json->get("leds") == nullptr || json->get("leds")->get(id) == nullptr) {
        return std::nullopt;
    }
    return json->get("leds")->get(id)->intValue();
}

// The first frame a bridge gets from the emulator.
std::string helloFrom(const EmulatorProcess& emulator) {
    // Declared before the client so that it is destroyed after it: the client's destructor stops
    // its socket while the queue still exists.
    SerialQueue queue("ostrel.test");
    FrameClient bridge(queue, emulator.ports().http, "/bridge");
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Execution therefore goes on after a timeout, and the return below has to cope with an empty
    // list.
    EXPECT_TRUE(waitUntil([&] { return !bridge.received().empty(); })) << emulator.output();
    return bridge.received().empty() ? "" : bridge.received().front();
}

TEST(EmulatorProcess, WhatTheUserSetSurvivesAStopByCommandOrSignal) {
    enum class Stop { command, sigterm };
    for (Stop how : {Stop::command, Stop::sigterm}) {
        SCOPED_TRACE(how == Stop::command ? "stop command" : "SIGTERM");
        TempDirectory folder;
        {
            // The inner block ends this process and its client before a second emulator is started
            // on the same folder.
            EmulatorProcess emulator(folder.path(), {0, 0, 0});
            ASSERT_TRUE(emulator.listening()) << emulator.output();
            EXPECT_EQ(helloLed(helloFrom(emulator), "11"), 0) << "REC starts dark";
            SerialQueue queue("ostrel.test");
            FrameClient bridge(queue, emulator.ports().http, "/bridge");
            ASSERT_TRUE(waitUntil([&] { return !bridge.received().empty(); }));
            // REC latches; PAD 1 is hit hard and held.
            ASSERT_TRUE(bridge.send(R"({"t":"send","hex":"90 0B 7F 80 0B 00 99 25 7F"})"));
            // Hex 0B is 11, REC's id, and 99 25 7F strikes PAD 1, which the frames call index 0.
            // The pad comes last in the message, so its colour is what is waited for; the LED
            // check after it does not wait and relies on REC's frame having arrived by then.
            ASSERT_TRUE(waitUntil([&] { return bridge.heard(R"("i":0,"rgb":[127,0,0])"); }));
            // The pattern stops before the value, so any level passes here. That REC is lit is
            // checked after the restart.
            EXPECT_TRUE(bridge.heard(R"({"id":11,"t":"led","v":)"));

            if (how == Stop::command) {
                EXPECT_EQ(emulator.stop(), "stopped\n");
            } else {
                // A signal brings no reply, so the exit status below is the evidence of an orderly
                // end in this case.
                ASSERT_TRUE(emulator.signal(SIGTERM));
            }
            EXPECT_EQ(emulator.wait(20s), 0) << emulator.output();
        }
        // Saved whole, through a temporary file that is gone.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            // EmulatorProcess writes the program's output to emulator-N.out in this folder, so
            // those files are skipped.
            if (entry.path().extension() != ".out") {
                files.push_back(entry.path().filename().string());
            }
        }
        EXPECT_EQ(files, std::vector<std::string>{"state.json"});
        EXPECT_TRUE(JSONValue::parse(fileContents(folder.path() + "/state.json")).has_value());

        // Same folder, hence the same state.json. The ports are again any free ones, so nothing
        // depends on the first run's ports being released.
        EmulatorProcess again(folder.path(), {0, 0, 0});
        ASSERT_TRUE(again.listening()) << again.output();
        const std::string hello = helloFrom(again);
        // A missing LED counts as 0 and fails just as a dark one does.
        EXPECT_GT(helloLed(hello, "11").value_or(0), 0) << hello;
        EXPECT_NE(hello.find(R"("0":[127,0,0])"), std::string::npos) << hello;
        EXPECT_EQ(again.stop(), "stopped\n");
        EXPECT_EQ(again.wait(20s), 0);
    }
}

// What is held and broken frames on demand are for the tests: a stand-in started as a user starts
// it answers neither, and still stops.
TEST(EmulatorProcess, WithoutTheTestOptionItsTestCommandsAreUnknown) {
    TempDirectory folder;
    // The final false leaves out --test-commands; the empty lists before it are the extra
    // arguments and the launcher.
    EmulatorProcess emulator(folder.path(), {0, 0, 0}, {}, {}, false);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    EXPECT_EQ(control(emulator.ports().control, "status\n"), "error: unknown command\n");
    EXPECT_EQ(control(emulator.ports().control, "garble\n"), "error: unknown command\n");
    EXPECT_EQ(control(emulator.ports().control, "audio-stall 100\n"), "error: unknown command\n");
    EXPECT_EQ(control(emulator.ports().control, "audio-cut\n"), "error: unknown command\n");
    EXPECT_EQ(emulator.stop(), "stopped\n");
    EXPECT_EQ(emulator.wait(20s), 0);
}

TEST(EmulatorProcess, TheTestCommandsSayWhatIsHeldAndSoundsSendBrokenFramesAndFaultTheAudio) {
    TempDirectory folder;
    EmulatorProcess emulator(folder.path(), {0, 0, 0});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    // Opens a new connection for each call, because the port closes after answering. That makes it
    // usable for polling.
    const auto status = [&] {
        return control(emulator.ports().control, "status\n");
    };
    EXPECT_EQ(status(), "{\"held\":[],\"voices\":0}\n");

    SerialQueue queue("ostrel.test");
    FrameClient bridge(queue, emulator.ports().http, "/bridge");
    ASSERT_TRUE(waitUntil([&] { return !bridge.received().empty(); }));
    // ERASE and PAD 1 pressed, REC pressed and let go (latched, so not held).
    ASSERT_TRUE(bridge.send(R"({"t":"send","hex":"90 07 7F 90 0B 7F 80 0B 00 99 25 7F"})"));
    // Polled because the frames travel over the WebSocket and the question over another
    // connection, with no order between the two. The failure text asks again, so it can show a
    // later state than the last one compared.
    EXPECT_TRUE(waitUntil([&] {
        return status() == R"({"held":["ERASE","PAD 1"],"voices":1})"
                           "\n";
    })) << status();

    // Released: nothing held, and the hit's voice dies away on its own.
    ASSERT_TRUE(bridge.send(R"({"t":"send","hex":"80 07 00 89 25 00"})"));
    // 80 07 releases ERASE, while PAD 1 needs 89, the note-off on its own channel. Both conditions
    // share one wait because the voice may outlast the release.
    EXPECT_TRUE(waitUntil([&] { return status() == "{\"held\":[],\"voices\":0}\n"; })) << status();
    EXPECT_EQ(control(emulator.ports().control, "held?\n"), "error: unknown command\n");

    // "garble" sends the bridges frames they must drop.
    EXPECT_EQ(control(emulator.ports().control, "garble\n"), "garbled 10\n");
    // One recognisable frame stands for the batch. FrameClient stores text without parsing it, so
    // the broken frame can be seen here.
    EXPECT_TRUE(waitUntil([&] { return bridge.heard("not json {"); }));

    // The audio faults: a stall of 0 to 60000 ms in digits, and a cut.
    for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
             {"audio-stall 1500", "audio stalled for 1500 ms"},
             {"audio-stall 0", "audio stalled for 0 ms"},
             {"audio-stall 60000", "audio stalled for 60000 ms"},
             {"audio-stall 0", "audio stalled for 0 ms"},
             {"audio-stall 60001", "error: unknown command"},
             {"audio-stall -1", "error: unknown command"},
             {"audio-stall +5", "error: unknown command"},
             {"audio-stall 5ms", "error: unknown command"},
             {"audio-stall ", "error: unknown command"},
             {"audio-cut", "audio cut"},
             {"audio-cut now", "error: unknown command"}}) {
        // The newline is added here, so the row ending in a space sends the command with no digits
        // at all. The rows for 60000 and 60001 sit on either side of the limit.
        EXPECT_EQ(control(emulator.ports().control, command + "\n"), reply + "\n") << command;
    }
    EXPECT_EQ(emulator.stop(), "stopped\n");
    EXPECT_EQ(emulator.wait(20s), 0);
}

TEST(EmulatorProcess, APortThatIsTakenIsNamedAndEndsTheProgramWithStatusOne) {
    boost::asio::io_context context;
    // Port 0 lets the system pick a free port, and the acceptor keeps it occupied until the test
    // ends.
    boost::asio::ip::tcp::acceptor holder(context,
                                          {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::uint16_t taken = holder.local_endpoint().port();
    // The taken port goes to HTTP, control and audio in turn. The others are 0, so only the taken
    // one can clash.
    for (EmulatorServer::Ports ports :
         {EmulatorServer::Ports{taken, 0, 0}, EmulatorServer::Ports{0, taken, 0},
          EmulatorServer::Ports{0, 0, taken}}) {
        TempDirectory folder;
        EmulatorProcess emulator(folder.path(), ports);
        // Waits for the exit instead of calling listening(), which also means the output is
        // complete when it is searched.
        ASSERT_EQ(emulator.wait(20s), 1) << emulator.output();
        // The colon ends the number: "port 4000:" does not match inside "port 40001:".
        EXPECT_NE(emulator.output().find("port " + std::to_string(taken) + ":"), std::string::npos)
            << emulator.output();
        // The folder is new for each round, so a state file could only come from this failed
        // start.
        EXPECT_FALSE(std::filesystem::exists(folder.path() + "/state.json"))
            << "a start that failed saved over the panel";
    }
}

} // namespace
} // namespace ostrel
