/*
 * Runs the lab script's stop command as a child process and checks its exit status and exact
 * output in three situations: an emulator on the control port, no listener at all, and a listener
 * that hangs up without replying. Each test first probes the port, because a listener from
 * elsewhere would decide the result instead of the test.
 */
#include "EmulatorProcess.h"

#include "config/EmulatorAddress.h"
#include "tests/support/TempDirectory.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using tcp = boost::asio::ip::tcp;

// `python3 lab.py stop` as the app runs it, against the lab's fixed control port 5554; CTest runs
// the program in a network namespace of its own, where nothing else holds that port.
class LabScriptTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t labPort = emulator::controlPort;
    TempDirectory folder;

    void SetUp() override {
        boost::asio::io_context context;
        tcp::socket probe(context);
        boost::system::error_code error;
        // The error_code overload reports a refused connection without throwing; refusal is the
        // outcome that lets the test go on.
        probe.connect({boost::asio::ip::make_address_v4("127.0.0.1"), labPort}, error);
        if (!error) {
            GTEST_SKIP() << "skipped: something outside the tests listens on port 5554";
        }
    }

    // The exit status; the output goes to `out`.
    int labStop() {
        ChildProcess::Options options;
        options.argv = {"/usr/bin/env", "python3",
                        std::string(OSTREL_SOURCE_DIR) + "/vendor/revovoz-evi-vavado/lab.py",
                        "stop"};
        options.stdoutPath = out;
        options.stderrPath = out;
        auto child = ChildProcess::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        // EXPECT_TRUE does not leave the function, so the child is tested again here. A failed
        // spawn or a timeout ends as -1, which matches neither of the statuses the tests expect.
        auto status = child ? child->wait(30s) : std::nullopt;
        EXPECT_TRUE(status.has_value()) << "lab.py stop did not finish";
        return status.value_or(-1);
    }

    // Must stay declared after folder: members are initialised in declaration order, and this
    // initialiser calls folder.path().
    std::string out = folder.path() + "/lab.out";
};

TEST_F(LabScriptTest, StopSavesAndStopsARunningEmulator) {
    EmulatorProcess emulator(folder.path(), {0, labPort, 0});
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    EXPECT_EQ(labStop(), 0) << fileContents(out);
    EXPECT_EQ(fileContents(out), "lab: emulator saved and stopped\n");
    // Waiting for the exit comes first, so state.json is looked for only once the process has
    // ended.
    EXPECT_EQ(emulator.wait(20s), 0) << emulator.output();
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/state.json"));
}

TEST_F(LabScriptTest, StopWithNoEmulatorRunningSucceedsAndSaysSo) {
    EXPECT_EQ(labStop(), 0) << fileContents(out);
    EXPECT_EQ(fileContents(out), "lab: no emulator is running\n");
}

TEST_F(LabScriptTest, StopFailsWhenThePortAnswersNothing) {
    boost::asio::io_context context;
    // Listening starts before the script does, so its connection can queue even if the thread has
    // not reached accept yet.
    tcp::acceptor mute(context, {boost::asio::ip::make_address_v4("127.0.0.1"), labPort});
    // Takes the connection and closes it without a word.
    std::thread closer([&] {
        tcp::socket peer = mute.accept();
        std::array<char, 16> command{};
        boost::system::error_code error;
        // Reading takes the command off the socket first, since closing with unread data can reset
        // a TCP connection instead of ending it in order. The close itself happens when peer
        // leaves scope.
        peer.read_some(boost::asio::buffer(command), error);
    });
    EXPECT_EQ(labStop(), 1);
    closer.join();
    EXPECT_EQ(fileContents(out), "lab: the emulator did not stop: no answer\n");
}

} // namespace
} // namespace ostrel
