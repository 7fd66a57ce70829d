/*
 * Exercises the ways of handing work to a SerialQueue, which must run it one piece at a time
 * whichever thread carries it. Several tests keep plain, unguarded variables that only the queue's
 * work touches and fetch them with sync, so they rely on the very order they check; what the
 * test's thread reads while work may be running is atomic or under a mutex. An empty sync serves
 * as a barrier: when it returns, work queued before it has run.
 */
#include "platform/SerialQueue.h"
#include "platform/HostClock.h"
#include "tests/support/WaitUntil.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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
            // fetch_add returns the count before the addition, so anything but 0 means another
            // piece of work was still inside.
            overlapped |= running.fetch_add(1) != 0;
            allOnQueue &= queue.isCurrent();
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // This sync is queued behind the fifty pieces, so the copy it returns is complete, and the
    // flags can be read afterwards.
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
    // The result would be -1 if sync overtook the sleeping work instead of waiting for it.
    EXPECT_EQ(queue.sync([&] { return slowDone.load() ? 42 : -1; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue keeps working after a failed sync.
    EXPECT_EQ(queue.sync([] { return std::string("still here"); }), "still here");
}

TEST(SerialQueueTest, SyncFromItsOwnThreadThrowsInsteadOfDeadlocking) {
    SerialQueue queue("ostrel.test.self");
    std::promise<std::string> caught;
    queue.async([&] {
        // The error is caught inside the work and its text carried out through the promise, which
        // keeps it even if the work ends before the future is taken.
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
    // Being blocked in a sync does not make the outer queue current for the inner work: that work
    // belongs to the inner queue alone.
    auto answer = outer.sync(
        [&] { return inner.sync([&] { return inner.isCurrent() && !outer.isCurrent(); }); });
    EXPECT_TRUE(answer);
}

TEST(SerialQueueTest, DelayedWorkRunsNoEarlierThanItsDelayAndInDeadlineOrder) {
    SerialQueue queue("ostrel.test.after");
    std::mutex mutex;
    std::vector<std::pair<int, std::uint64_t>> runs;
    // Taken before anything is scheduled, so each delay measured from here can only come out too
    // long, never too short.
    auto start = hostNowNs();
    auto record = [&](int which) {
        // `which` is copied because the parameter is gone by the time the returned closure runs;
        // the rest refers to the test's own variables.
        return [&, which] {
            std::lock_guard lock(mutex);
            runs.emplace_back(which, hostNowNs());
        };
    };
    // Submitted with the longest delay first, so plain submission order would give 60, 20, 0 and
    // fail.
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
            // With a 10 ms period, tick 0 may come no sooner than 10 ms after the start and tick 4
            // no sooner than 50 ms.
            EXPECT_GE(ticks[i] - start, (i + 1) * 10 * msNs) << "tick " << i;
        }
    }
    // Five periods go by, enough for a live timer to add ticks. The sync comes before the lock is
    // taken, since a tick waiting for the mutex would hold up the queue and the sync with it.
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
    // Read once the handle has gone out of scope; the sleep that follows spans eight periods of 5
    // ms.
    auto afterDrop = ticks.load();
    std::this_thread::sleep_for(40ms);
    queue.sync([] {});
    EXPECT_EQ(ticks.load(), afterDrop);
}

TEST(SerialQueueTest, DestructionLetsRunningWorkFinishAndDropsPendingWork) {
    // These flags and the latch are declared outside the block because the work refers to them
    // until the queue's destructor is done.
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
        // Makes sure the first work is under way when the block ends. It then sleeps for 50 ms, so
        // the second piece and the timer, due after 1 ms, are both still waiting behind it when
        // the destructor runs.
        started.wait();
    }
    EXPECT_TRUE(runningFinished);
    EXPECT_FALSE(pendingRan);
    EXPECT_FALSE(timerRan);
}

TEST(SerialQueueTest, RunOrQueueRunsOnTheCallerWhileTheQueueIsIdleAsTheQueuesOwnWork) {
    SerialQueue queue("ostrel.test.inline");
    struct Seen {
        std::atomic<bool> ran = false;
        std::thread::id thread;
        bool current = false;
        bool syncRefused = false;
    };
    // The queue's thread lets go of the queue a moment after its last work, so an attempt may
    // still find it busy and be queued instead; each attempt keeps what it sees alive.
    std::shared_ptr<Seen> last;
    const bool ranHere = waitUntil([&] {
        auto seen = std::make_shared<Seen>();
        queue.runOrQueue([&queue, seen] {
            seen->thread = std::this_thread::get_id();
            seen->current = queue.isCurrent();
            try {
                queue.sync([] {});
            } catch (const std::logic_error&) {
                seen->syncRefused = true;
            }
            // Set last: the other fields are plain and may be read by the test's thread only after
            // it has seen this flag.
            seen->ran = true;
        });
        last = seen;
        return seen->ran && seen->thread == std::this_thread::get_id();
    });
    ASSERT_TRUE(ranHere);
    EXPECT_TRUE(last->current);
    // A sync from work run on the caller would wait for itself just as on the queue's thread, so
    // it must throw there too.
    EXPECT_TRUE(last->syncRefused);
}

TEST(SerialQueueTest, RunOrQueueWaitsItsTurnBehindWorkAlreadyThereAndWithinItsOwnWork) {
    SerialQueue queue("ostrel.test.turn");
    std::vector<std::string> order; // touched only as the queue's work
    std::latch holding(1);
    std::latch release(1);
    queue.async([&] {
        holding.count_down();
        release.wait();
        order.push_back("running");
    });
    queue.async([&] { order.push_back("waiting"); });
    // From here the first work surely occupies the queue until `release`, so the hand-over below
    // cannot run on this thread.
    holding.wait();
    std::atomic<bool> ran = false;
    queue.runOrQueue([&] {
        order.push_back("handed over");
        // From the queue's own work the hand-over queues too, rather than running nested.
        queue.runOrQueue([&] { order.push_back("handed over from within"); });
        order.push_back("after handing over from within");
        ran = true;
    });
    EXPECT_FALSE(ran) << "ran while the queue was busy";
    release.count_down();
    queue.sync([] {}); // past the hand-over from within, queued while this was on its way
    // The inner hand-over joins the queue only when the outer one runs, so it may land behind the
    // first sync. This second sync is submitted after that one returned and therefore comes after
    // both.
    EXPECT_EQ(
        queue.sync([&] { return order; }),
        (std::vector<std::string>{"running", "waiting", "handed over",
                                  "after handing over from within", "handed over from within"}));
}

TEST(SerialQueueTest, WorkRunOnTheCallerNeverOverlapsTheQueuesTimersOrIo) {
    SerialQueue queue("ostrel.test.overlap");
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    int shared = 0; // unguarded: only the queue's serial order keeps it safe
    auto touch = [&] {
        overlapped = overlapped || running.fetch_add(1) != 0;
        ++shared;
        // Giving up the processor in mid-work widens the window in which a second thread could be
        // seen inside.
        std::this_thread::yield();
        running.fetch_sub(1);
    };
    // A timer on the queue's executor stands for socket completions, rearmed until it has run
    // often enough; a repeating timer of the queue for its delayed work.
    constexpr int ioRunsWanted = 200;
    std::atomic<int> ioRuns = 0;
    boost::asio::steady_timer io(queue.executor());
    // The handler passes itself on, so it needs a name to refer to. Copies held by the timer still
    // refer to this variable, which must outlive the waits.
    std::function<void(const boost::system::error_code&)> rearm =
        [&](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            touch();
            // Adding 1 counts the current run: the 200th does not rearm, so the count stops at
            // exactly the number awaited below.
            if (ioRuns.fetch_add(1) + 1 < ioRunsWanted) {
                io.expires_after(100us);
                io.async_wait(rearm);
            }
        };
    // Armed from within the queue's work, because an asio timer object must not be used from two
    // threads at once.
    queue.sync([&] {
        io.expires_after(100us);
        io.async_wait(rearm);
    });
    auto ticker = queue.repeat(200us, touch);
    for (int i = 0; i < 2000; ++i) {
        queue.runOrQueue(touch);
        // Twenty short pauses over the 2000 rounds leave the queue idle at times, giving the
        // timers room among the caller's work.
        if (i % 100 == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return ioRuns.load() == ioRunsWanted; }));
    ticker.cancel();
    // The caller's 2000 runs and the 200 timer runs make at least 2200; the ticker's runs come on
    // top in an unknown number, hence no exact comparison.
    EXPECT_GE(queue.sync([&] { return shared; }), 2000 + ioRunsWanted);
    EXPECT_FALSE(overlapped);
}

// An object owning a queue, kept alive only by a timer on that queue, ends up destroyed from the
// queue's own thread once the timer has run.
struct SelfOwned {
    explicit SelfOwned(std::atomic<bool>& destroyed) : destroyed(destroyed) {}
    // Members are destroyed after this body, so a true flag means that destruction has begun, with
    // the queue itself still to go.
    ~SelfOwned() { destroyed = true; }
    std::atomic<bool>& destroyed;
    SerialQueue queue{"ostrel.test.own"};
};

TEST(SerialQueueTest, AQueueDestroyedFromItsOwnWorkEndsCleanly) {
    std::atomic<bool> destroyed = false;
    std::atomic<bool> ran = false;
    {
        auto owner = std::make_shared<SelfOwned>(destroyed);
        // The closure's copy of the pointer becomes the last one when the block ends, and it is
        // released only after the work has run; that is why `ran` must be true once `destroyed`
        // is.
        owner->queue.after(10ms, [owner, &ran] { ran = true; });
    }
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace ostrel
