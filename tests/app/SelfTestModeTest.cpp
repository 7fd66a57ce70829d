/*
 * Checks how self-test mode is requested and run. The run writes the direct touch checks, the
 * caller's audio check and the folder resolution checks to one stream, and returns 0 or, after a
 * failure, 1.
 */
#include "app/SelfTestMode.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace ostrel::testing {
namespace {

// Takes the strings by value because argv needs writable pointers; they stay valid as long as
// arguments is unchanged. No terminating null is added, so an empty list gives an empty argv.
bool requested(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    return SelfTestMode::requested(argv);
}

TEST(SelfTestModeTest, AskedForByAnyArgumentButTheProgramName) {
    EXPECT_TRUE(requested({"ostrel", "--self-test"}));
    EXPECT_TRUE(requested({"ostrel", "-platform", "offscreen", "--self-test", "x"}));
    EXPECT_FALSE(requested({"--self-test"}));
    EXPECT_FALSE(requested({"ostrel", "--self-tests", "-self-test"}));
    EXPECT_FALSE(requested({}));
}

TEST(SelfTestModeTest, RunsTheChecksInOrderAndStopsAtAFailure) {
    TempDirectory temporary;
    const std::string directTouch = "Direct touch 24/32-byte packets, pinch release and "
                                    "multi-display coordinate checks passed (no hardware or "
                                    "message port opened)\n";
    const std::string audio = "native audio passed\n";
    const std::string root = "Emulator folder resolution checks passed (bundle path, then "
                             "Info.plist, then home default, else not found)\n";
    std::ostringstream out;
    EXPECT_EQ(SelfTestMode::run(
                  out, [&](std::ostream& o) { return bool(o << audio); }, temporary.path(), 11),
              0);
    EXPECT_EQ(out.str(), directTouch + audio + root);

    std::ostringstream failing;
    EXPECT_EQ(SelfTestMode::run(
                  failing, [](std::ostream&) { return false; }, temporary.path(), 12),
              1);
    // The failed audio check ends the run: the text before it stays, and the folder resolution
    // line is never written.
    EXPECT_EQ(failing.str(), directTouch);
}

} // namespace
} // namespace ostrel::testing
