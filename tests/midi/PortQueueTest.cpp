#include "midi/PortQueue.h"
#include "platform/HostClock.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

struct Delivery {
    std::int64_t seq;
    PortQueue::Payload payload;
    std::uint64_t startNs;
    std::uint64_t endNs;
};

// Records deliveries and the owner-side callbacks; every field is read through its mutex because
// the queue's thread writes them.
struct Recorder {
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    std::vector<std::uint64_t> checks; // when mayDeliver was asked
    std::atomic<int> started = 0;      // deliveries begun
    int coalesced = 0;

    std::vector<Delivery> delivered() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
};

PortQueue::Item message(std::int64_t seq, Bytes bytes, std::optional<std::string> key = {}) {
    return {PortQueue::Message{std::move(bytes)}, std::move(key), seq};
}

// Waits for the queue to drain; the long limit only guards against a hung test.
void drain(PortQueue& queue) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!queue.isIdle()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "queue never drained";
        std::this_thread::sleep_for(2ms);
    }
}

std::vector<std::int64_t> seqs(const std::vector<Delivery>& deliveries) {
    std::vector<std::int64_t> result;
    for (const auto& delivery : deliveries) {
        result.push_back(delivery.seq);
    }
    return result;
}

class PortQueueTest : public ::testing::Test {
protected:
    Recorder recorder;
    std::atomic<bool> allow{true};
    std::atomic<int> deliveryMs{0};

    // Gap per item: the first payload byte when the item is a message of one byte above 0, else 20.
    PortQueue::Callbacks callbacks() {
        PortQueue::Callbacks result;
        result.gapFor = [](const PortQueue::Item& item) {
            auto* message = std::get_if<PortQueue::Message>(&item.payload);
            return message && message->bytes.size() == 1 ? int(message->bytes[0]) : 20;
        };
        result.deliver = [this](const PortQueue::Item& item) {
            auto start = hostNowNs();
            ++recorder.started;
            if (deliveryMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(deliveryMs.load()));
            }
            std::lock_guard lock(recorder.mutex);
            recorder.deliveries.push_back({item.seq, item.payload, start, hostNowNs()});
        };
        result.onCoalesce = [this] {
            std::lock_guard lock(recorder.mutex);
            ++recorder.coalesced;
        };
        result.mayDeliver = [this](const PortQueue::Item&) {
            std::lock_guard lock(recorder.mutex);
            recorder.checks.push_back(hostNowNs());
            return allow.load();
        };
        return result;
    }

    std::shared_ptr<PortQueue> queue = PortQueue::create("ostrel.test.port", callbacks());
};

TEST_F(PortQueueTest, DeliversInOrderTheFirstAtOnceThenOneGapApartFromTheEndOfEachDelivery) {
    auto start = hostNowNs();
    for (int seq = 1; seq <= 4; ++seq) {
        queue->enqueue(message(seq, {0x90, 0x24, 0x7F}));
    }
    drain(*queue);
    auto delivered = recorder.delivered();
    ASSERT_EQ(seqs(delivered), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_LT(delivered[0].startNs - start, 1000 * nsPerMs);
    for (std::size_t i = 1; i < delivered.size(); ++i) {
        EXPECT_GE(delivered[i].startNs - delivered[i - 1].endNs, 20 * nsPerMs) << "delivery " << i;
    }
}

TEST_F(PortQueueTest, AnItemAfterAQuietSpellLongerThanTheGapGoesOutAtOnce) {
    queue->enqueue(message(1, {250}));
    drain(*queue);
    std::this_thread::sleep_for(300ms);
    auto second = hostNowNs();
    queue->enqueue(message(2, {250}));
    drain(*queue);
    auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    // Had it waited a gap counted from its arrival, it would have taken at least 250 ms.
    EXPECT_LT(delivered[1].startNs - second, 250 * nsPerMs);
}

TEST_F(PortQueueTest, TheGapIsTheLargerOfThePreviousItemsAndTheNextItems) {
    queue->enqueue(message(1, {50})); // asks for 50 ms after itself
    queue->enqueue(message(2, {20}));
    queue->enqueue(message(3, {5}));
    queue->enqueue(message(4, {30})); // asks for 30 ms before itself
    drain(*queue);
    auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_GE(delivered[1].startNs - delivered[0].endNs, 50 * nsPerMs);
    EXPECT_GE(delivered[2].startNs - delivered[1].endNs, 20 * nsPerMs);
    EXPECT_GE(delivered[3].startNs - delivered[2].endNs, 30 * nsPerMs);
}

TEST_F(PortQueueTest, TimeSpentDeliveringDoesNotCountTowardsTheGap) {
    deliveryMs = 60;
    queue->enqueue(message(1, {20}));
    queue->enqueue(message(2, {20}));
    drain(*queue);
    auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_GE(delivered[1].startNs - delivered[0].startNs, 80 * nsPerMs);
}

TEST_F(PortQueueTest, ABurstWithOneKeyCollapsesToItsNewestItemAtThePlaceOfTheFirst) {
    allow = false; // hold everything pending while the burst arrives
    queue->enqueue(message(1, {0xB0, 0x23, 0x01}, "cc35"));
    queue->enqueue(message(2, {0x90, 0x24, 0x7F}));
    queue->enqueue(message(3, {0xB0, 0x23, 0x02}, "cc35"));
    queue->enqueue(message(4, {0x90, 0x24, 0x7F}));
    queue->enqueue(message(5, {0xB0, 0x23, 0x03}, "cc35"));
    EXPECT_TRUE(queue->hasQueued(6)); // also orders the test after the enqueue steps
    allow = true;
    drain(*queue);

    auto delivered = recorder.delivered();
    // Keyless items are never merged, even with equal payloads.
    ASSERT_EQ(seqs(delivered), (std::vector<std::int64_t>{5, 2, 4}));
    EXPECT_EQ(delivered[0].payload, PortQueue::Payload(PortQueue::Message{{0xB0, 0x23, 0x03}}));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.coalesced, 2);
}

TEST_F(PortQueueTest, KeysMergeOnlyWhileTheEarlierItemIsPending) {
    queue->enqueue(message(1, {0xB0, 0x23, 0x01}, "cc35"));
    drain(*queue);
    queue->enqueue(message(2, {0xB0, 0x23, 0x02}, "cc35"));
    drain(*queue);
    EXPECT_EQ(seqs(recorder.delivered()), (std::vector<std::int64_t>{1, 2}));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.coalesced, 0);
}

TEST_F(PortQueueTest, ARefusedHeadIsReCheckedEvery5MsAndGoesOnTheFirstPassingCheck) {
    queue->enqueue(message(1, {10}));
    drain(*queue);
    {
        std::lock_guard lock(recorder.mutex);
        recorder.checks.clear();
    }
    allow = false;
    auto refusedFrom = hostNowNs();
    queue->enqueue(message(2, {10}));
    queue->enqueue(message(3, {10}));
    std::this_thread::sleep_for(60ms); // well past the 10 ms gap
    EXPECT_EQ(recorder.delivered().size(), 1u) << "nothing overtakes a refused head";
    allow = true;
    auto refusedNs = hostNowNs() - refusedFrom;
    drain(*queue);

    auto delivered = recorder.delivered();
    ASSERT_EQ(seqs(delivered), (std::vector<std::int64_t>{1, 2, 3}));
    std::lock_guard lock(recorder.mutex);
    // Refused checks for item 2, then one passing check for it and one for item 3.
    ASSERT_GE(recorder.checks.size(), 4u);
    EXPECT_LE(recorder.checks.size(), refusedNs / (5 * nsPerMs) + 3) << "polled faster than 5 ms";
    std::size_t passing = recorder.checks.size() - 2;
    for (std::size_t i = 1; i <= passing; ++i) {
        EXPECT_GE(recorder.checks[i] - recorder.checks[i - 1], 5 * nsPerMs) << "check " << i;
    }
    // The gap had long elapsed, so item 2 went on the very check that passed.
    EXPECT_GE(delivered[1].startNs, recorder.checks[passing]);
    EXPECT_LT(delivered[1].startNs - recorder.checks[passing], 500 * nsPerMs);
}

TEST_F(PortQueueTest, IsIdleOnlyWithNoItemsNoArmedTimerAndNoDeliveryRunning) {
    EXPECT_TRUE(queue->isIdle());

    deliveryMs = 80;
    queue->enqueue(message(1, {250}));
    queue->enqueue(message(2, {250}));
    ASSERT_TRUE(waitUntil([&] { return recorder.started > 0; }));
    EXPECT_FALSE(queue->isIdle()); // waits for the running delivery, then sees item 2 pending
    ASSERT_EQ(recorder.delivered().size(), 1u);

    // Dropping the pending item leaves the armed timer, which keeps the queue busy until it fires.
    queue->clear();
    EXPECT_FALSE(queue->isIdle());
    drain(*queue);
    EXPECT_EQ(seqs(recorder.delivered()), (std::vector<std::int64_t>{1}));
}

TEST_F(PortQueueTest, HasQueuedBeforeComparesPendingSequenceNumbers) {
    allow = false;
    queue->enqueue(message(12, {1}));
    EXPECT_FALSE(queue->hasQueued(10));
    EXPECT_FALSE(queue->hasQueued(12));
    EXPECT_TRUE(queue->hasQueued(13));
    queue->enqueue(message(7, {1}));
    EXPECT_TRUE(queue->hasQueued(10));
    queue->clear();
    EXPECT_FALSE(queue->hasQueued(100));
}

TEST_F(PortQueueTest, TheStartupPayloadIsDeliveredLikeAnyOtherItem) {
    queue->enqueue({PortQueue::Startup{}, "startup", 1});
    drain(*queue);
    auto delivered = recorder.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PortQueue::Startup>(delivered[0].payload));
}

} // namespace
} // namespace ostrel
