// Every way the program starts a child hands it the standard three descriptors and nothing else,
// whatever the parent holds open without close-on-exec.
#include "app/DetachedLaunch.h"
#include "platform/ChildProcess.h"
#include "tests/app/DescriptorListing.h"
#include "tests/runtime/FileContents.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// Each starter runs a shell that lists its own descriptors into a file, which is then compared
// with the expected set. The leaky pair stays open for the whole test, so every starter has
// something to leak.
TEST(ChildDescriptorsTest, AChildInheritsOnlyTheStandardThree) {
    LeakyDescriptors leaky;
    // Both must lie above 2, or a leak would be hidden among the standard three.
    ASSERT_TRUE(leaky.open());
    TempDirectory folder;
    const struct {
        const char* how;
        std::function<void(const std::vector<std::string>&)> start;
    } starters[] = {
        {"ChildProcess",
         [](const std::vector<std::string>& argv) {
             ChildProcess::Options options;
             options.argv = argv;
             auto child = ChildProcess::spawn(options);
             ASSERT_TRUE(child) << child.error();
             EXPECT_EQ(child->wait(10s), 0);
         }},
        {"launchDetached",
         [](const std::vector<std::string>& argv) {
             // There is no child to wait for here; listedDescriptors() waits for the file instead.
             auto launched = launchDetached(argv);
             EXPECT_TRUE(launched) << launched.error();
         }},
        {"ostrel-detach",
         [](std::vector<std::string> argv) {
             argv.insert(argv.begin(), OSTREL_DETACH_PROGRAM);
             ChildProcess::Options options;
             options.argv = argv;
             auto launcher = ChildProcess::spawn(options);
             ASSERT_TRUE(launcher) << launcher.error();
             // This is the launcher's own exit status, not that of the command it started.
             EXPECT_EQ(launcher->wait(10s), 0);
         }},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.how);
        // A file for each starter, so an earlier listing cannot end the wait too soon.
        const std::string listing = folder.path() + "/" + starter.how;
        starter.start(listDescriptorsInto(listing));
        EXPECT_EQ(listedDescriptors(listing), standardAndListing);
    }
}

// The command-line programs ignore SIGPIPE; their children must not inherit that, nor the
// parent's folder when another was asked for.
TEST(ChildDescriptorsTest, AChildStartsWithSigpipesDefaultInTheFolderAsked) {
    TempDirectory folder;
    const std::string output = folder.path() + "/out";
    // An ignored signal stays ignored across exec, while a handler is reset, so ignoring is the
    // case that could reach the child.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto child = ChildProcess::spawn({.argv = {"sh", "-c", "grep SigIgn /proc/self/status; pwd -P"},
                                      .environment = {},
                                      .stdoutPath = output,
                                      .stderrPath = {},
                                      .workingDirectory = folder.path()});
    // Restored before the first ASSERT, which may leave the test early.
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(child->wait(10s), 0);
    std::istringstream lines(fileContents(output));
    std::string ignored, directory;
    // The first read takes the label `SigIgn:`, the second overwrites it with the mask, the third
    // takes the folder.
    lines >> ignored >> ignored >> directory;
    // Signal n is bit n - 1 of the hexadecimal mask: SIGPIPE is 13 on Linux, so the bit tested is
    // 0x1000.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
    // `pwd -P` resolves symbolic links, so the expected path must be resolved too.
    EXPECT_EQ(directory, std::filesystem::canonical(folder.path()).string());
}

} // namespace
} // namespace ostrel::testing
