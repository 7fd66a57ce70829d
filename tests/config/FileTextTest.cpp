/*
 * Checks readFileText against a size bound and against things that are not plain files. One table
 * puts something different at the same path for each case and compares the outcome; the last test
 * covers the bound used when the caller gives none.
 */
#include "config/FileText.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

// What may stand where a configuration file is expected: only a regular file within the bound is
// read, and nothing else hangs the reader or fills its memory.
TEST(FileText, OnlyARegularFileWithinTheBoundIsRead) {
    testing::TempDirectory dir;
    const std::string path = dir.path() + "/mapping.json";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::optional<std::string> error; // none: read
    };
    // The bound is inclusive: with 100, a file of 100 bytes is read and one of 101 is refused.
    const std::vector<Case> cases = {
        {"a file of 100 bytes", [&] { dir.write("mapping.json", std::string(100, 'x')); },
         std::nullopt},
        {"an empty file", [&] { dir.write("mapping.json", ""); }, std::nullopt},
        {"nothing", [] {}, "cannot read " + path},
        {"a file of 101 bytes", [&] { dir.write("mapping.json", std::string(101, 'x')); },
         path + " is larger than 100 bytes"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         path + " is not a regular file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         path + " is not a regular file"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         path + " is not a regular file"},
    };
    for (const Case& c : cases) {
        // Clears what the last case left, since mkdir, mkfifo and symlink fail on a path that
        // exists. remove_all deletes the link itself, not the /dev/zero it points to.
        std::filesystem::remove_all(path);
        // An ASSERT that fails inside make leaves only the lambda; the read below still runs.
        c.make();
        auto read = readFileText(path, 100);
        if (c.error) {
            ASSERT_FALSE(read.has_value()) << c.what;
            EXPECT_EQ(read.error().description(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(read.has_value()) << c.what << ": " << read.error().description();
        }
    }
}

TEST(FileText, TheConfigurationBoundIsFourMebibytes) {
    testing::TempDirectory dir;
    // 4 MiB is 4194304 bytes, and this file has one more.
    dir.write("big.json", std::string(configFileLimit + 1, ' '));
    EXPECT_EQ(readFileText(dir.path() + "/big.json").error().description(),
              dir.path() + "/big.json is larger than 4 MiB");
}

} // namespace
} // namespace ostrel
