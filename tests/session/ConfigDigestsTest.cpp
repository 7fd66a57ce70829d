#include "session/ConfigDigests.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ostrel {
namespace {

class ConfigDigestsTest : public ::testing::Test {
protected:
    testing::TempDirectory dir;
    RepoPaths paths{dir.path(), dir.path() + "/profile.json", dir.path() + "/mapping.json",
                    dir.path() + "/controls.json"};

    void SetUp() override {
        dir.write("profile.json", "test");
        dir.write("mapping.json", "");
        dir.write("controls.json", "test");
    }
};

TEST_F(ConfigDigestsTest, EachFileInTurnByItsSha256) {
    const std::string test = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    auto digests = configDigests(paths);
    ASSERT_TRUE(digests.has_value()) << digests.error();
    EXPECT_EQ(*digests, (std::vector<ConfigDigest>{
                            {"profile", test}, {"mapping", empty}, {"controls", test}}));
}

// A digest is taken when a capture starts and when a replay checks one: what stands in a file's
// place must neither hang nor flood it, as it could not the loading of the file.
TEST_F(ConfigDigestsTest, OnlyWhatCouldBeLoadedIsDigested) {
    std::filesystem::remove(paths.mapping);
    ASSERT_EQ(::mkfifo(paths.mapping.c_str(), 0600), 0);
    EXPECT_EQ(configDigests(paths).error(), paths.mapping + " is not a regular file");
    std::filesystem::remove(paths.mapping);
    dir.write("mapping.json", std::string(4 * 1024 * 1024 + 1, ' '));
    EXPECT_EQ(configDigests(paths).error(), paths.mapping + " is larger than 4 MiB");
    std::filesystem::remove(paths.mapping);
    EXPECT_EQ(configDigests(paths).error(), "cannot read " + paths.mapping);
}

} // namespace
} // namespace ostrel
