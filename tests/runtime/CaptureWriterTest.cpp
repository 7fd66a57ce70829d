#include "runtime/CaptureWriter.h"

#include "tests/runtime/FileContents.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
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
    std::optional<std::unique_ptr<CaptureWriter>> writer =
        CaptureWriter::writingTo(::open(path.c_str(), O_WRONLY | O_CLOEXEC), capacity, 10ms);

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

// Only a regular file of the user's is written, and what stands there is looked at before it is
// emptied: a FIFO would hang the bridge, a device or another user's file is not a capture.
TEST(CaptureWriter, WritesOnlyARegularFileOfTheUsers) {
    testing::TempDirectory folder;
    const std::string fifo = folder.path() + "/fifo.replay";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // so a blocking open would not
    ASSERT_GE(reader, 0);
    EXPECT_EQ(CaptureWriter::open(fifo).error(),
              "cannot write " + fifo + ": it is not a regular file");
    ::close(reader);
    EXPECT_EQ(CaptureWriter::open(fifo).error().substr(0, 13 + fifo.size()), "cannot write " + fifo)
        << "a FIFO nobody reads does not hang the open";
    EXPECT_EQ(CaptureWriter::open("/dev/null").error(),
              "cannot write /dev/null: it is not a regular file");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs root to make";
    }
    const std::string theirs = folder.write("theirs.replay", "their capture\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(CaptureWriter::open(theirs).error(),
              "cannot write " + theirs + ": it belongs to user 65534");
    EXPECT_EQ(testing::fileContents(theirs), "their capture\n");
}

// A full disk: the capture ends at the failed write, and every line handed over later is refused
// as ended, with the reason.
TEST(CaptureWriter, AFailedWriteEndsTheCaptureWithItsReason) {
    auto writer = CaptureWriter::writingTo(::open("/dev/full", O_WRONLY | O_CLOEXEC), 100, 10ms);
    EXPECT_EQ(writer->write("start"), CaptureWriter::Handed::buffered);
    EXPECT_TRUE(
        waitUntil([&] { return writer->write("advance 5") == CaptureWriter::Handed::ended; }));
    EXPECT_EQ(writer->failure(), std::strerror(ENOSPC));
    EXPECT_EQ(writer->write("stop"), CaptureWriter::Handed::ended);
}

} // namespace
} // namespace ostrel
