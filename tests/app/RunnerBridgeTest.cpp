/*
 * Starts a bridge whose controls file is missing and checks that the runner's configuration error
 * comes through with its type and the path intact.
 */
#include "app/RunnerBridge.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace ostrel::testing {
namespace {

TEST(RunnerBridgeTest, AFailedStartGivesTheRunnersOwnError) {
    TempDirectory state;
    // Keeps the bridge's state inside the temporary folder, away from the user's own.
    ScopedVariable stateHome("XDG_STATE_HOME", state.path());
    BridgeOptions options;
    // The root is the real source tree, so the controls path is the part that is wrong.
    options.rootPath = OSTREL_SOURCE_DIR;
    options.controlsPath = state.path() + "/missing/controls.json";
    std::vector<std::string> lines;
    auto bridge = makeRunnerBridge(
        options, [&](const std::string& line) { lines.push_back(line); },
        [](BridgeRunner::State) {});
    auto started = bridge->start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(std::holds_alternative<BridgeError::Config>(started.error().value()))
        << started.error().description();
    EXPECT_NE(started.error().description().find("missing/controls.json"), std::string::npos)
        << started.error().description();
    bridge->stop(); // a stop after a failed start does nothing
}

} // namespace
} // namespace ostrel::testing
