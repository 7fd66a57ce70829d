/*
 * Fills a temporary folder with captures of known size and checks which of them
 * makeRoomForACapture removes, oldest first, for different limits on count and size. It also
 * checks that other files, links and a missing folder are left alone.
 */
#include "runtime/CaptureFolder.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Captures named by their date and time, as the app names them, oldest first.
class CaptureFolderTest : public ::testing::Test {
protected:
    // Day 1 gives 2027-01-11_10-00-00.replay; two-digit days make name order match age.
    std::string capture(int day, std::size_t bytes) {
        return folder.write("2027-01-" + std::to_string(10 + day) + "_10-00-00.replay",
                            std::string(bytes, '#'));
    }
    testing::TempDirectory folder;
};

TEST_F(CaptureFolderTest, TheOldestGoUntilOneMoreFitsInCountAndInSize) {
    const std::string first = capture(1, 100), second = capture(2, 100), third = capture(3, 100);
    const std::string other = folder.write("notes.txt", "mine");
    // Its name sorts before every capture, so it would be the first to go if links counted.
    ASSERT_EQ(::symlink(first.c_str(), (folder.path() + "/2027-01-00_link.replay").c_str()), 0);

    struct Case {
        const char* what;
        CaptureKeeping keeping;
        std::vector<std::string> removed;
    };
    for (const Case& c : {
             // The count includes the capture to come (3 + 1 fits in 4), but the size covers only
             // those already there (300 fits in 300).
             Case{"within both", {4, 1000}, {}},
             Case{"three kept, room for the fourth", {4, 300}, {}},
             Case{"room for the third in count", {3, 1000}, {first}},
             Case{"size: 200 bytes kept at most", {10, 200}, {first}},
             Case{"both at once", {2, 1000}, {first, second}},
         }) {
        // Puts back whatever the previous case removed.
        capture(1, 100), capture(2, 100), capture(3, 100);
        EXPECT_EQ(makeRoomForACapture(folder.path(), c.keeping), c.removed) << c.what;
    }
    EXPECT_TRUE(fs::exists(other)) << "only captures are removed";
    // The last case removed the link's target, so fs::exists, which follows links, would be false
    // here.
    EXPECT_TRUE(fs::is_symlink(folder.path() + "/2027-01-00_link.replay")) << "a link is left";
    EXPECT_TRUE(fs::exists(third));
    EXPECT_EQ(makeRoomForACapture(folder.path() + "/missing", {}), std::vector<std::string>{});
}

} // namespace
} // namespace ostrel
