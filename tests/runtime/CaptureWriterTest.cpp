#include "runtime/CaptureWriter.h"

#include "tests/runtime/FileContents.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(CaptureWriter, WritesWholeLinesInOrderWithinAFlushPeriodAndAllOnClose) {
    testing::TempDirectory folder;
    const std::string path = folder.path() + "/captures/new/session.replay";
    auto writer = CaptureWriter::open(path, 100, 50ms);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    EXPECT_EQ((*writer)->write("start"), CaptureWriter::Handed::buffered);
    EXPECT_EQ((*writer)->write("advance 5"), CaptureWriter::Handed::buffered);
    // Out while the writer is still open, as a killed bridge would leave it.
    EXPECT_TRUE(waitUntil([&] { return testing::fileContents(path) == "start\nadvance 5\n"; }));
    (*writer)->write("stop");
    writer->reset();
    EXPECT_EQ(testing::fileContents(path), "start\nadvance 5\nstop\n");
    // A capture says what the user played: the folders made for it and the file are theirs alone.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
    for (const char* made : {"/captures", "/captures/new"}) {
        EXPECT_EQ(fs::status(folder.path() + made).permissions() & fs::perms::all, fs::perms(0700))
            << made;
    }
}

TEST(CaptureWriter, RefusesToWriteThroughALink) {
    testing::TempDirectory folder;
    const std::string target = folder.path() + "/elsewhere";
    const std::string link = folder.path() + "/session.replay";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto writer = CaptureWriter::open(link);
    ASSERT_FALSE(writer.has_value());
    EXPECT_NE(writer.error().find(link), std::string::npos) << writer.error();
}

// A file the writer cannot keep up with: a pipe nobody reads until the test says so.
TEST(CaptureWriter, AFullBufferDropsLinesAndMarksTheGapOnce) {
    testing::TempDirectory folder;
    const std::string path = folder.path() + "/slow";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    constexpr std::size_t capacity = 4;
    auto writer = CaptureWriter::open(path, capacity, 10ms);
    ASSERT_TRUE(writer.has_value()) << writer.error();

    // More than the pipe holds: the writer's thread stays in its write until the test reads.
    const std::string blocking(1 << 20, 'x');
    (*writer)->write(blocking);
    ASSERT_TRUE(
        waitUntil([&] { return (*writer)->write("# probe") != CaptureWriter::Handed::buffered; }));
    std::vector<CaptureWriter::Handed> handed;
    for (int i = 0; i < 3; ++i) {
        handed.push_back((*writer)->write("lost " + std::to_string(i)));
    }
    EXPECT_EQ(handed, std::vector<CaptureWriter::Handed>(3, CaptureWriter::Handed::dropped));

    std::string read;
    // Reads until the writer closes its end.
    std::thread drain([&] {
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(reader, chunk, sizeof chunk)) != 0) {
            if (n > 0) {
                read.append(chunk, static_cast<std::size_t>(n));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    EXPECT_TRUE(
        waitUntil([&] { return (*writer)->write("after") == CaptureWriter::Handed::buffered; }));
    writer->reset();
    drain.join();
    ::close(reader);

    // Every line whole, the gap marked where the lines went missing, the later ones after it.
    ASSERT_TRUE(read.starts_with(blocking + "\n")) << read.size();
    const std::string rest = read.substr(blocking.size() + 1);
    const std::size_t gap = rest.find("# gap: ");
    ASSERT_NE(gap, std::string::npos) << rest;
    EXPECT_EQ(rest.find("lost "), std::string::npos) << rest;
    EXPECT_TRUE(rest.ends_with("after\n")) << rest;
    EXPECT_LT(gap, rest.find("after\n")) << rest;
    EXPECT_EQ(rest.find("# gap: ", gap + 1), std::string::npos) << rest;
}

} // namespace
} // namespace ostrel
