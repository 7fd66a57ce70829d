#include "platform/SerialQueue.h"
#include "platform/HostClock.h"
#include "tests/platform/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

constexpr std::uint64_t msNs = 1'000'000;

TEST(SerialQueueTest, RunsWorkOneAtATimeInSubmissionOrderOnItsOwnThread) {
    SerialQueue queue("ostrel.test.order");
    EXPECT_EQ(queue.label(), "ostrel.test.order");
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> order; // touched only on the queue
    std::atomic<int> running = 0;
    bool overlapped = false;
    bool allOnQueue = true;
    for (int i = 0; i < 50; ++i) {
        queue.async([&, i] {
            overlapped |= running.fetch_add(1) != 0;
            allOnQueue &= queue.isCurrent();
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    auto seen = queue.sync([&] { return order; });

    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(queue.sync([&] { return allOnQueue; }));
}

TEST(SerialQueueTest, SyncWaitsForRunningWorkAndHandsBackResultsAndErrors) {
    SerialQueue queue("ostrel.test.sync");
    std::atomic<bool> slowDone = false;
    queue.async([&] {
        std::this_thread::sleep_for(50ms);
        slowDone = true;
    });
    EXPECT_EQ(queue.sync([&] { return slowDone.load() ? 42 : -1; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue keeps working after a failed sync.
    EXPECT_EQ(queue.sync([] { return std::string("still here"); }), "still here");
}

TEST(SerialQueueTest, SyncFromItsOwnThreadThrowsInsteadOfDeadlocking) {
    SerialQueue queue("ostrel.test.self");
    std::promise<std::string> caught;
    queue.async([&] {
        try {
            queue.sync([] {});
            caught.set_value("no error");
        } catch (const std::logic_error& error) {
            caught.set_value(error.what());
        }
    });
    auto future = caught.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto message = future.get();
    EXPECT_NE(message.find("ostrel.test.self"), std::string::npos) << message;
    EXPECT_NE(message.find("own thread"), std::string::npos) << message;
}

TEST(SerialQueueTest, SyncIntoAnotherQueueFromAQueueWorks) {
    SerialQueue outer("ostrel.test.outer");
    SerialQueue inner("ostrel.test.inner");
    auto answer = outer.sync(
        [&] { return inner.sync([&] { return inner.isCurrent() && !outer.isCurrent(); }); });
    EXPECT_TRUE(answer);
}

TEST(SerialQueueTest, DelayedWorkRunsNoEarlierThanItsDelayAndInDeadlineOrder) {
    SerialQueue queue("ostrel.test.after");
    std::mutex mutex;
    std::vector<std::pair<int, std::uint64_t>> runs;
    auto start = hostNowNs();
    auto record = [&](int which) {
        return [&, which] {
            std::lock_guard lock(mutex);
            runs.emplace_back(which, hostNowNs());
        };
    };
    queue.after(60ms, record(60));
    queue.after(20ms, record(20));
    queue.after(0ms, record(0));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return runs.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_EQ(runs[1].first, 20);
    EXPECT_EQ(runs[2].first, 60);
    EXPECT_GE(runs[1].second - start, 20 * msNs);
    EXPECT_GE(runs[2].second - start, 60 * msNs);
    EXPECT_LT(runs[2].second - start, 5000 * msNs);
}

TEST(SerialQueueTest, RepeatingTimerKeepsItsPeriodAndStopsWhenCancelled) {
    SerialQueue queue("ostrel.test.repeat");
    std::mutex mutex;
    std::vector<std::uint64_t> ticks;
    auto start = hostNowNs();
    auto timer = queue.repeat(10ms, [&] {
        std::lock_guard lock(mutex);
        ticks.push_back(hostNowNs());
    });
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return ticks.size() >= 5;
    }));
    timer.cancel();
    EXPECT_FALSE(timer.isActive());
    std::size_t countAtCancel = 0;
    {
        std::lock_guard lock(mutex);
        countAtCancel = ticks.size();
        // Each run is due one period after the previous one was due, never earlier.
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i] - start, (i + 1) * 10 * msNs) << "tick " << i;
        }
    }
    std::this_thread::sleep_for(50ms);
    queue.sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(ticks.size(), countAtCancel);
}

TEST(SerialQueueTest, DestroyingARepeatingTimerHandleCancelsIt) {
    SerialQueue queue("ostrel.test.handle");
    std::atomic<int> ticks = 0;
    {
        auto timer = queue.repeat(5ms, [&] { ++ticks; });
        ASSERT_TRUE(waitUntil([&] { return ticks >= 2; }));
    }
    auto afterDrop = ticks.load();
    std::this_thread::sleep_for(40ms);
    queue.sync([] {});
    EXPECT_EQ(ticks.load(), afterDrop);
}

TEST(SerialQueueTest, DestructionLetsRunningWorkFinishAndDropsPendingWork) {
    std::atomic<bool> runningFinished = false;
    std::atomic<bool> pendingRan = false;
    std::atomic<bool> timerRan = false;
    std::latch started(1);
    {
        SerialQueue queue("ostrel.test.stop");
        queue.async([&] {
            started.count_down();
            std::this_thread::sleep_for(50ms);
            runningFinished = true;
        });
        queue.async([&] { pendingRan = true; });
        queue.after(1ms, [&] { timerRan = true; });
        started.wait();
    }
    EXPECT_TRUE(runningFinished);
    EXPECT_FALSE(pendingRan);
    EXPECT_FALSE(timerRan);
}

// An object owning a queue, kept alive only by a timer on that queue, ends up destroyed from the
// queue's own thread once the timer has run.
struct SelfOwned {
    explicit SelfOwned(std::atomic<bool>& destroyed) : destroyed(destroyed) {}
    ~SelfOwned() { destroyed = true; }
    std::atomic<bool>& destroyed;
    SerialQueue queue{"ostrel.test.own"};
};

TEST(SerialQueueTest, AQueueDestroyedFromItsOwnWorkEndsCleanly) {
    std::atomic<bool> destroyed = false;
    std::atomic<bool> ran = false;
    {
        auto owner = std::make_shared<SelfOwned>(destroyed);
        owner->queue.after(10ms, [owner, &ran] { ran = true; });
    }
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace ostrel
