// `ostrel --self-test` as a user runs it: the three pass lines and exit status 0, with no window.
#include "platform/ChildProcess.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(SelfTestProgramTest, PrintsItsThreePassLinesAndOpensNoWindow) {
    TempDirectory folder;
    ChildProcess::Options options;
    options.argv = {OSTREL_APP_PROGRAM, "--verbose-nothing", "--self-test", "last"};
    // No display system Qt could use: a window, or the application object, would end the program.
    options.environment = {{"QT_QPA_PLATFORM", "none-such"},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"TMPDIR", folder.path()}};
    options.stdoutPath = folder.path() + "/out";
    options.stderrPath = folder.path() + "/err";
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait(60s), 0) << fileContents(folder.path() + "/err");
    EXPECT_EQ(fileContents(folder.path() + "/out"),
              "Direct touch 24/32-byte packets, pinch release and multi-display coordinate checks "
              "passed (no hardware or message port opened)\n"
              "Native PCM stereo, endianness, signed amplitude and malformed-frame and "
              "drift-resample and buffer-band checks passed (no audio device opened)\n"
              "Emulator folder resolution checks passed (bundle path, then Info.plist, then home "
              "default, else not found)\n");
    EXPECT_EQ(fileContents(folder.path() + "/err"), "");
}

} // namespace
} // namespace ostrel::testing
