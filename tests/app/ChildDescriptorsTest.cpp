// Every way the program starts a child hands it the standard three descriptors and nothing else,
// whatever the parent holds open without close-on-exec.
#include "app/DetachedLaunch.h"
#include "platform/ChildProcess.h"
#include "tests/app/DescriptorListing.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChildDescriptorsTest, AChildInheritsOnlyTheStandardThree) {
    LeakyDescriptors leaky;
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
             EXPECT_EQ(launcher->wait(10s), 0);
         }},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.how);
        const std::string listing = folder.path() + "/" + starter.how;
        starter.start(listDescriptorsInto(listing));
        EXPECT_EQ(listedDescriptors(listing), standardAndListing);
    }
}

} // namespace
} // namespace ostrel::testing
