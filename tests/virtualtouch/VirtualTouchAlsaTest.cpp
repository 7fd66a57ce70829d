#include "platform/ChildProcess.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/platform/LoopbackUp.h"
#include "tests/runtime/FileContents.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/AlsaVirtualTouch.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Both output streams share one file, so an error message shows up in the text quoted when a check
// fails. The state folder is the test's own, which keeps the child away from the user's.
ChildProcess spawn(std::vector<std::string> argv, const std::string& folder,
                   const std::string& output) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = {{"XDG_STATE_HOME", folder}};
    options.stdoutPath = output;
    options.stderrPath = output;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(*child);
}

// The whole chain on a real sequencer: ostrel-virtual-touch is a client of its own, the bridge's
// ALSA backend finds it as it finds the hardware, and the emulator stand-in lights the pad it
// plays.
TEST(VirtualTouchOnAlsa, TheBridgeFindsItOnTheSequencerAndThePadItPlaysLightsUp) {
    if (!AlsaVirtualTouch::sequencerAvailable()) {
        GTEST_SKIP() << "skipped: no ALSA sequencer (/dev/snd/seq) on this machine";
    }
    // Declared before the processes so that it is destroyed after them: their script and output
    // files live in it.
    TempDirectory folder;
    EmulatorProcess emulator(folder.path(), {0, 0, 0});
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    const std::string script = folder.write("pad.replay", "touch public 99 25 64\n"
                                                          "advance 1000\n"
                                                          "touch public 89 25 00\n");
    const std::string touchOut = folder.path() + "/touch.out";
    ChildProcess touch = spawn({OSTREL_VIRTUAL_TOUCH_PROGRAM, script}, folder.path(), touchOut);
    ASSERT_TRUE(waitUntil([&] {
        return fileContents(touchOut).starts_with("virtual MPC Touch: ALSA client ");
    })) << fileContents(touchOut);

    const std::string bridgeOut = folder.path() + "/bridge.out";
    ChildProcess bridge =
        spawn({OSTREL_BRIDGE_PROGRAM, "--root", OSTREL_SOURCE_DIR, "--url", emulator.bridgeURL()},
              folder.path(), bridgeOut);
    // The Touch program ends by itself after its script, which marks the run as over. The bridge
    // has to stay up until then, so it is told to stop only afterwards.
    ASSERT_EQ(touch.wait(120s), 0) << fileContents(touchOut) << fileContents(bridgeOut);
    ASSERT_TRUE(bridge.signal(SIGTERM));
    EXPECT_EQ(bridge.wait(30s), 0) << fileContents(bridgeOut);

    const std::string lights = fileContents(touchOut);
    const auto lit = lights.find("touch <- PAD 1 lit 127/54/0\n");
    ASSERT_NE(lit, std::string::npos) << lights;
    // Searching from the lit line onwards makes the order count: an "off" printed earlier does not
    // satisfy it.
    EXPECT_NE(lights.find("touch <- PAD 1 off\n", lit), std::string::npos) << lights;
    EXPECT_NE(fileContents(bridgeOut).find("MPC Touch MIDI connected (2 input port(s))"),
              std::string::npos)
        << fileContents(bridgeOut);
}

} // namespace
} // namespace ostrel
