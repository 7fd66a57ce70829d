#include "EmulatorProcess.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Under a small descriptor limit, idle sockets on the HTTP and audio ports once took every
// descriptor, and the control port's "stop" was never accepted.
TEST(EmulatorProcessLimits, IdleSocketsUnderASmallDescriptorLimitLeaveStopAnswered) {
    if (!std::filesystem::exists("/usr/bin/prlimit")) {
        GTEST_SKIP() << "no /usr/bin/prlimit (util-linux) to start the emulator under a limit";
    }
    TempDirectory folder;
    // Declared first so that, should "stop" go unanswered, the emulator is ended (which ends the
    // wait for its answer) before the answer is waited for.
    std::future<std::string> stopped;
    EmulatorProcess emulator(folder.path(), {0, 0, 0}, {}, {"/usr/bin/prlimit", "--nofile=48:48"});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    boost::asio::io_context context;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(connectTo(context, emulator.ports().http));
        idle.push_back(connectTo(context, emulator.ports().audio));
    }
    stopped = std::async(std::launch::async,
                         [port = emulator.ports().control] { return control(port, "stop\n"); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "stop was not answered";
    EXPECT_EQ(stopped.get(), "stopped\n");
    EXPECT_EQ(emulator.wait(20s), 0) << emulator.output();
}

} // namespace
} // namespace ostrel
