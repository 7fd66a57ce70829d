#include "platform/FileWatcher.h"

#include "platform/SerialQueue.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A watcher on one file, "conf/watched.json" in a folder of the test's own, counting its calls.
class FileWatcherTest : public ::testing::Test {
protected:
    static constexpr auto settle = 150ms;
    // Long enough for a call that should not come to have come, on a loaded machine.
    static constexpr auto quiet = 4 * settle;

    testing::TempDirectory folder;
    const std::string file = folder.write("conf/watched.json", "{}");
    SerialQueue queue{"test.watch"};
    std::shared_ptr<FileWatcher> watcher;
    std::atomic<int> changes{0};

    void SetUp() override {
        queue.sync([this] {
            auto created =
                FileWatcher::create(queue.executor(), {file}, settle, [this] { ++changes; });
            ASSERT_TRUE(created.has_value()) << created.error();
            watcher = std::move(*created);
        });
    }
    void TearDown() override {
        queue.sync([this] { watcher.reset(); });
    }

    // Waits for the count to reach `expected`, then for a quiet spell, and says whether it
    // stayed there.
    bool settlesAt(int expected) {
        waitUntil([&] { return changes >= expected; });
        std::this_thread::sleep_for(quiet);
        return changes == expected;
    }
};

TEST_F(FileWatcherTest, ASaveInStepsIsOneChange) {
    {
        std::ofstream out(file, std::ios::trunc);
        for (int step = 0; step < 3; ++step) {
            out << "{\"step\": " << step << "}" << std::flush;
            std::this_thread::sleep_for(settle / 5);
        }
    }
    EXPECT_TRUE(settlesAt(1));
}

TEST_F(FileWatcherTest, AFileReplacedByRenameIsFollowedToItsNextEdits) {
    const std::string beside = folder.write("conf/.watched.json.tmp", "{\"a\": 1}");
    EXPECT_TRUE(settlesAt(0)) << "a file of another name is not one of ours";
    fs::rename(beside, file);
    EXPECT_TRUE(settlesAt(1));
    // The file now in place is a new one: edits to it count as well.
    std::ofstream(file, std::ios::app) << " ";
    EXPECT_TRUE(settlesAt(2));
}

TEST_F(FileWatcherTest, AFolderThatVanishesAndComesBackIsAChangeEachTime) {
    fs::remove_all(fs::path(file).parent_path());
    EXPECT_TRUE(settlesAt(1));
    // Noticed from the folder above, the file in it already: moved into place whole, so that a
    // loaded machine cannot see the folder and the file as two changes apart.
    const fs::path incoming = folder.path() + "/conf.new";
    fs::create_directory(incoming);
    std::ofstream(incoming / "watched.json") << "{}";
    fs::rename(incoming, fs::path(file).parent_path());
    EXPECT_TRUE(settlesAt(2));
    std::ofstream(file, std::ios::app) << " ";
    EXPECT_TRUE(settlesAt(3));
}

TEST(FileWatcher, DroppedBeforeItSettlesItNeverCalls) {
    testing::TempDirectory folder;
    const std::string file = folder.write("watched.json", "{}");
    SerialQueue queue{"test.watch"};
    std::atomic<int> changes{0};
    std::shared_ptr<FileWatcher> watcher = queue.sync(
        [&] { return *FileWatcher::create(queue.executor(), {file}, 100ms, [&] { ++changes; }); });
    std::ofstream(file, std::ios::app) << " ";
    std::this_thread::sleep_for(20ms);
    queue.sync([&] { watcher.reset(); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace ostrel
