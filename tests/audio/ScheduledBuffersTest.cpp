// The real player's queue, with the test's thread as the device: what it hands out, when each
// buffer counts as consumed, and what a stop drops.
#include "audio/ScheduledBuffers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace ostrel {
namespace {

// A stereo buffer whose left samples count up from `first` and right samples down.
AudioBuffer counting(float first, std::int64_t frames) {
    // Samples are held per channel, not interleaved. As the right is the negative of the left, a
    // swapped or shifted channel shows in the output: counting(10, 2) plays as 10, -10, 11, -11.
    AudioBuffer buffer{AudioFormat::standard(), frames, {{}, {}}};
    for (std::int64_t i = 0; i < frames; ++i) {
        buffer.samples[0].push_back(first + static_cast<float>(i));
        buffer.samples[1].push_back(-(first + static_cast<float>(i)));
    }
    return buffer;
}

// Records the buffers' ids in the order they are reported. The callbacks hold a pointer to it and
// the queue's destructor still runs them, so a Reports must be declared before its
// ScheduledBuffers.
struct Reports {
    std::mutex mutex;
    std::vector<int> consumed;
    std::thread::id thread;

    AudioPlayer::Consumed of(int id) {
        return [this, id] {
            std::lock_guard lock(mutex);
            consumed.push_back(id);
            thread = std::this_thread::get_id();
        };
    }
    std::vector<int> get() {
        std::lock_guard lock(mutex);
        return consumed;
    }
};

// One device period: `frames` interleaved stereo frames.
std::vector<float> period(ScheduledBuffers& buffers, std::size_t frames) {
    // pull() returns the frames it gave, and the vector is cut to that many pairs, so a period
    // that runs short comes back shorter and one with nothing to play comes back empty. The filler
    // 99 would show a sample counted as given but not written.
    std::vector<float> out(frames * 2, 99.0f);
    buffers.beginPeriod();
    out.resize(buffers.pull(out.data(), frames, 2) * 2);
    buffers.endPeriod();
    return out;
}

TEST(ScheduledBuffers, PlaysInOrderAndReportsEachBufferOnceItsLastFrameIsOut) {
    Reports reports;
    ScheduledBuffers buffers;
    buffers.schedule(counting(0, 3), reports.of(1));
    buffers.schedule(counting(10, 2), reports.of(2));
    EXPECT_TRUE(period(buffers, 4).empty()) << "nothing plays before play()";

    buffers.play();
    EXPECT_EQ(period(buffers, 2), (std::vector<float>{0, -0, 1, -1}));
    // Reports come from another thread, so one made too early needs time to arrive before its
    // absence means anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reports.get().empty()) << "buffer 1 still has a frame to play";
    EXPECT_EQ(period(buffers, 4), (std::vector<float>{2, -2, 10, -10, 11, -11}))
        << "the queue runs dry after five frames";
    ASSERT_TRUE(waitUntil([&] { return reports.get().size() == 2; }));
    EXPECT_EQ(reports.get(), (std::vector<int>{1, 2}));
    EXPECT_NE(reports.thread, std::this_thread::get_id()) << "reported from the player's thread";
}

TEST(ScheduledBuffers, StopDropsWhatWasScheduledBeforeIt) {
    Reports reports;
    ScheduledBuffers buffers;
    buffers.schedule(counting(0, 4), reports.of(1));
    buffers.schedule(counting(10, 4), reports.of(2));
    buffers.play();
    period(buffers, 2);
    buffers.stop();
    EXPECT_FALSE(buffers.isPlaying());
    buffers.schedule(counting(20, 2), reports.of(3));
    buffers.play();
    EXPECT_EQ(period(buffers, 4), (std::vector<float>{20, -20, 21, -21}))
        << "only what came after the stop plays";
    // Dropped buffers are reported too, the half-played first and the untouched second, ahead of
    // the one played after them.
    ASSERT_TRUE(waitUntil([&] { return reports.get().size() == 3; }));
    EXPECT_EQ(reports.get(), (std::vector<int>{1, 2, 3}));
}

TEST(ScheduledBuffers, SkipDropsWholeBuffersFromTheFrontKeepingAtLeastWhatIsAsked) {
    Reports reports;
    ScheduledBuffers buffers;
    buffers.schedule(counting(0, 100), reports.of(1));
    buffers.schedule(counting(1000, 100), reports.of(2));
    buffers.schedule(counting(2000, 100), reports.of(3));
    buffers.play();
    period(buffers, 30); // 270 frames left, 70 of them in the buffer being played
    // 400 alone would drop nothing, as only 270 frames are held. With 150, losing the 70 left of
    // buffer 1 leaves 200, and losing buffer 2 as well would leave 100.
    buffers.skipTo(400);
    buffers.skipTo(150); // the latest request wins
    EXPECT_EQ(period(buffers, 1), (std::vector<float>{1000, -1000}))
        << "the rest of the first buffer went; dropping the second would leave under 150";
    ASSERT_TRUE(waitUntil([&] { return reports.get().size() == 1; }));
    EXPECT_EQ(reports.get(), (std::vector<int>{1}));

    buffers.skipTo(1000); // more than is held: nothing goes
    EXPECT_EQ(period(buffers, 1), (std::vector<float>{1001, -1001}));
    buffers.skipTo(0);
    EXPECT_TRUE(period(buffers, 4).empty()) << "skipping to nothing drops everything";
    ASSERT_TRUE(waitUntil([&] { return reports.get().size() == 3; }));
    // Scheduled after the skip to 0 was carried out; were the request still standing, this buffer
    // would go as well.
    buffers.schedule(counting(3000, 2), reports.of(4));
    EXPECT_EQ(period(buffers, 2), (std::vector<float>{3000, -3000, 3001, -3001}))
        << "a skip carried out is not repeated";
}

TEST(ScheduledBuffers, EverythingHeldIsReportedWhenItGoes) {
    Reports reports;
    {
        ScheduledBuffers buffers;
        buffers.schedule(counting(0, 4), reports.of(1));
        buffers.play();
        period(buffers, 1);
        buffers.schedule(counting(0, 4), reports.of(2));
    }
    // No waiting here: the destructor has to report both the part-played buffer and the untouched
    // one before it returns.
    EXPECT_EQ(reports.get(), (std::vector<int>{1, 2}));
}

TEST(ScheduledBuffers, AFullQueueDropsTheBufferAndReportsItAtOnce) {
    Reports reports;
    ScheduledBuffers buffers(2);
    buffers.schedule(counting(0, 1), reports.of(1));
    buffers.schedule(counting(0, 1), reports.of(2));
    buffers.schedule(counting(0, 1), reports.of(3));
    // Read without waiting, as the refused buffer is reported within schedule() itself. The first
    // two stay queued and unreported, since nothing plays them.
    EXPECT_EQ(reports.get(), (std::vector<int>{3}));
}

} // namespace
} // namespace ostrel
