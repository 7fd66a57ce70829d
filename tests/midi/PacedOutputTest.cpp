/*
 * Drives a PacedOutput against a fake Touch that records what reaches it and when, and checks
 * sending order, gaps, merging of pending messages, counters and error reports. A test enqueues on
 * its own thread while the fake's send is called from another, so the records sit behind a mutex
 * and are read as copies. Tests of pending output first hold one send inside the fake, enqueue
 * behind it, release it, then flush and compare. Flushing before reading the records matters,
 * since enqueueing does not mean the message has been sent.
 */
#include "midi/PacedOutput.h"
#include "midi/TouchResult.h"
#include "platform/HostClock.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

// One call as the fake saw it. The gap between two messages is the later one's startNs less the
// earlier one's endNs, so time spent inside a send never counts towards the gap.
struct Send {
    PortRole role;
    Bytes bytes; // empty for the startup sequence
    std::uint64_t startNs;
    std::uint64_t endNs;
};

// Stands in for touch_send: records every send, refuses what the Touch layer refuses in these
// tests, and can hold a send until the test lets it go, so that items pile up behind it.
class FakeTouch {
public:
    // Refused messages are recorded as well, so the number of records is the number of attempts,
    // not of successes. A Private message needs at least one byte, because its status byte is
    // looked at.
    std::int32_t send(PortRole role, const Bytes& bytes) {
        auto start = hostNowNs();
        {
            // The call is counted before it waits and recorded only after, and that difference is
            // what waitUntilHeld() looks for. Waiting gives up the mutex, so the test can still
            // call release() meanwhile.
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
        }
        std::int32_t code = touch_ok;
        // The length check comes first so that a three-byte message is not read past its end. F0
        // 47 00 37 5A 00 F7 has 0x5A at index 4 and is refused.
        if (bytes.size() >= 5 && bytes[4] == 0x5A) {
            code = touch_err_sysex_5a;
        } else if (role == PortRole::Private && bytes[0] != 0xB0) {
            code = touch_err_private_message;
        }
        std::lock_guard lock(mutex_);
        sends_.push_back({role, bytes, start, hostNowNs()});
        return code;
    }

    // Neither waits for a hold nor raises entered_, yet adds a record. A test must therefore hold
    // its send before any startup has run, or waitUntilHeld() would compare counts that no longer
    // match.
    std::int32_t startup() {
        std::lock_guard lock(mutex_);
        sends_.push_back({PortRole::Public, {}, hostNowNs(), hostNowNs()});
        return startupCode;
    }

    // Holds the next send inside the sender until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // With nothing recorded yet, one call inside send() gives 1 > 0 and ends the wait. There
        // is no time limit: if no send arrives, the test hangs here.
        changed_.wait(lock, [&] { return entered_ > sends_.size(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays false afterwards, so the items piled up behind the held send go through without
        // stopping.
        holding_ = false;
        changed_.notify_all();
    }

    // Without a role, gives the sends of both ports in the order they finished. A startup is
    // listed under Public.
    std::vector<Send> sends(std::optional<PortRole> role = {}) {
        std::lock_guard lock(mutex_);
        std::vector<Send> result;
        std::ranges::copy_if(sends_, std::back_inserter(result),
                             [&](const Send& send) { return !role || send.role == *role; });
        return result;
    }

    std::int32_t startupCode = touch_ok; // set before any startup is enqueued

private:
    std::mutex mutex_;
    // Signals two things, a send that has entered and a hold that has ended, hence notify_all and
    // a condition on each wait.
    std::condition_variable changed_;
    std::vector<Send> sends_;
    std::size_t entered_ = 0;
    bool holding_ = false;
};

// Keeps the order; a startup shows up as an empty entry.
std::vector<Bytes> bytesOf(const std::vector<Send>& sends) {
    std::vector<Bytes> result;
    for (const auto& send : sends) {
        result.push_back(send.bytes);
    }
    return result;
}

// Twelve bytes in which only the pad (index 7) and red (index 8) vary, so two calls for one pad
// differ in colour alone and should share a key.
Bytes padColour(std::uint8_t pad, std::uint8_t red) {
    return {0xF0, 0x47, 0x00, 0x37, 0x65, 0x00, 0x04, pad, red, 0x00, 0x00, 0xF7};
}

class PacedOutputTest : public ::testing::Test {
protected:
    // The callbacks use the fixture's touch, so an output must not outlive the test that made it.
    std::shared_ptr<PacedOutput> make(int publicGapMs = 20, int padGapMs = 20,
                                      int privateGapMs = 20) {
        return PacedOutput::create(
            publicGapMs, padGapMs, privateGapMs,
            [this](PortRole role, const Bytes& bytes) { return touch.send(role, bytes); },
            [this] { return touch.startup(); });
    }

    // Puts one message in flight on the port and keeps it in the sender, so that whatever is
    // enqueued next is pending when the test releases it.
    void occupy(PacedOutput& output, PortRole role, Bytes bytes) {
        // The hold has to be set before the message is enqueued, or the send could pass through
        // before the test has put anything behind it.
        touch.hold();
        output.enqueue(role, std::move(bytes));
        touch.waitUntilHeld();
    }

    FakeTouch touch;
};

TEST(PacedOutputKeyTest, KeysCoverPadColoursAndFirstChannelControlChangesOnly) {
    struct Case {
        Bytes bytes;
        std::optional<std::string> key;
    };
    // The pad7 row shows that bytes 1 to 3 and the last byte do not matter. The four SysEx rows
    // after it each break one condition: eleven bytes instead of twelve, then another value at
    // index 6, 5 and 4. Controller numbers appear in decimal, so 0x23 gives cc35; another channel,
    // a missing value byte, a note and an empty message give no key.
    const Case cases[] = {
        {padColour(3, 0x7F), "pad3"},
        {padColour(3, 0x00), "pad3"}, // the colour is not part of the key
        {padColour(63, 0x10), "pad63"},
        {{0xF0, 0x00, 0x00, 0x00, 0x65, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00, 0x00}, "pad7"},
        {{0xF0, 0x47, 0x00, 0x37, 0x65, 0x00, 0x04, 0x03, 0x7F, 0x00, 0xF7}, std::nullopt},
        {{0xF0, 0x47, 0x00, 0x37, 0x65, 0x00, 0x05, 0x03, 0x7F, 0x00, 0x00, 0xF7}, std::nullopt},
        {{0xF0, 0x47, 0x00, 0x37, 0x65, 0x01, 0x04, 0x03, 0x7F, 0x00, 0x00, 0xF7}, std::nullopt},
        {{0xF0, 0x47, 0x00, 0x37, 0x66, 0x00, 0x04, 0x03, 0x7F, 0x00, 0x00, 0xF7}, std::nullopt},
        {{0xB0, 0x23, 0x7F}, "cc35"},
        {{0xB0, 0x5A, 0x00}, "cc90"},
        {{0xB1, 0x23, 0x7F}, std::nullopt},
        {{0xB0, 0x23}, std::nullopt},
        {{0x90, 0x24, 0x7F}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PacedOutput::coalesceKey(c.bytes), c.key) << hexString(c.bytes);
    }
}

TEST_F(PacedOutputTest, TenUpdatesOfOnePadColourSendOnlyTheLast) {
    auto output = make();
    occupy(*output, PortRole::Public, {0xB0, 0x10, 0x00});
    // The first of the ten is queued and the other nine each replace it, which makes 9 coalesced;
    // the held message and the last colour make 2 sent.
    for (std::uint8_t red = 1; red <= 10; ++red) {
        output->enqueue(PortRole::Public, padColour(3, red));
    }
    touch.release();
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(bytesOf(touch.sends()), (std::vector<Bytes>{{0xB0, 0x10, 0x00}, padColour(3, 10)}));
    EXPECT_EQ(output->snapshot(), (PacedOutput::Stats{.sent = 2, .coalesced = 9, .errors = 0}));
}

TEST_F(PacedOutputTest, SysExWithoutAKeyIsAllSentEachAfterThePadGap) {
    // The public gap is far shorter than the pad gap, so a SysEx paced by the wrong one would fail
    // the 60 ms check.
    auto output = make(/*publicGapMs=*/5, /*padGapMs=*/60);
    Bytes elevenBytes{0xF0, 0x47, 0x00, 0x37, 0x65, 0x00, 0x04, 0x03, 0x7F, 0x00, 0xF7};
    Bytes notPadColour{0xF0, 0x47, 0x00, 0x37, 0x65, 0x00, 0x05, 0x03, 0x7F, 0x00, 0x00, 0xF7};
    for (const auto& bytes : {elevenBytes, notPadColour, elevenBytes, notPadColour}) {
        output->enqueue(PortRole::Public, bytes);
    }
    ASSERT_TRUE(output->flush(10));
    auto sends = touch.sends();
    EXPECT_EQ(bytesOf(sends),
              (std::vector<Bytes>{elevenBytes, notPadColour, elevenBytes, notPadColour}));
    for (std::size_t i = 1; i < sends.size(); ++i) {
        EXPECT_GE(sends[i].startNs - sends[i - 1].endNs, 60 * nsPerMs) << "send " << i;
    }
    EXPECT_EQ(output->snapshot().coalesced, 0);
}

TEST_F(PacedOutputTest, PublicNonSysExUsesThePublicGapAndPrivateThePrivateGap) {
    auto output = make(/*publicGapMs=*/50, /*padGapMs=*/5, /*privateGapMs=*/70);
    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueue(PortRole::Public, {0x90, 0x25, 0x7F});
    ASSERT_TRUE(output->flush(10));
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x7F});
    output->enqueue(PortRole::Private, {0xB0, 0x24, 0x7F});
    // The first flush empties the public queue before the private messages are enqueued, so the
    // private gap is measured without any wait for public ones. Only lower bounds are checked,
    // which a slow machine cannot break.
    ASSERT_TRUE(output->flush(10));
    auto publicSends = touch.sends(PortRole::Public);
    auto privateSends = touch.sends(PortRole::Private);
    ASSERT_EQ(publicSends.size(), 2u);
    ASSERT_EQ(privateSends.size(), 2u);
    EXPECT_GE(publicSends[1].startNs - publicSends[0].endNs, 50 * nsPerMs);
    EXPECT_GE(privateSends[1].startNs - privateSends[0].endNs, 70 * nsPerMs);
}

TEST_F(PacedOutputTest, ControlChangesOnThePrivatePortCoalesceWhilePending) {
    auto output = make();
    occupy(*output, PortRole::Private, {0xB0, 0x24, 0x00});
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x7F});
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x00});
    touch.release();
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(bytesOf(touch.sends()), (std::vector<Bytes>{{0xB0, 0x24, 0x00}, {0xB0, 0x23, 0x00}}));
    EXPECT_EQ(output->snapshot(), (PacedOutput::Stats{.sent = 2, .coalesced = 1, .errors = 0}));
}

TEST_F(PacedOutputTest, KeysArePerPort) {
    auto output = make();
    occupy(*output, PortRole::Public, {0x90, 0x24, 0x7F});
    // Both messages have the key cc35, yet both are sent because they are for different ports.
    output->enqueue(PortRole::Public, {0xB0, 0x23, 0x01});
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x02});
    touch.release();
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(touch.sends().size(), 3u);
    EXPECT_EQ(output->snapshot().coalesced, 0);
}

// When 0x25 has gone, the private message is free while 0x26 still has 100 ms to wait, so the
// private one comes third. Waiting for the whole public queue would put it last.
TEST_F(PacedOutputTest, APrivateMessageWaitsForEveryPublicMessageEnqueuedBeforeIt) {
    auto output = make(/*publicGapMs=*/100);
    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueue(PortRole::Public, {0x90, 0x25, 0x7F});  // waits 100 ms for the public gap
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x7F}); // its own queue is idle
    output->enqueue(PortRole::Public, {0x90, 0x26, 0x7F});  // enqueued later: no wait for it
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(bytesOf(touch.sends()),
              (std::vector<Bytes>{
                  {0x90, 0x24, 0x7F}, {0x90, 0x25, 0x7F}, {0xB0, 0x23, 0x7F}, {0x90, 0x26, 0x7F}}));
}

// The merged item now counts as enqueued after the private message, which goes out while the
// merged item waits for the 300 ms gap. Had it kept its first place in the order, the private
// message would come last.
TEST_F(PacedOutputTest, AMergedPublicItemTakesTheNewerSeqAndNoLongerHoldsPrivateBack) {
    auto output = make(/*publicGapMs=*/300);
    occupy(*output, PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueue(PortRole::Public, {0xB0, 0x10, 0x01});
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x7F});
    output->enqueue(PortRole::Public, {0xB0, 0x10, 0x02}); // replaces the first, later seq
    touch.release();
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(bytesOf(touch.sends()),
              (std::vector<Bytes>{{0x90, 0x24, 0x7F}, {0xB0, 0x23, 0x7F}, {0xB0, 0x10, 0x02}}));
}

// The whole sequence counts as one sent item, and the second request as one coalesced.
TEST_F(PacedOutputTest, TwoStartupRequestsInQuickSuccessionSendTheSequenceOnce) {
    auto output = make();
    occupy(*output, PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueueStartup();
    output->enqueueStartup();
    touch.release();
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(bytesOf(touch.sends()), (std::vector<Bytes>{{0x90, 0x24, 0x7F}, {}}));
    EXPECT_EQ(output->snapshot(), (PacedOutput::Stats{.sent = 2, .coalesced = 1, .errors = 0}));
}

TEST_F(PacedOutputTest, FailedSendsAreCountedReportedAndNotRetried) {
    touch.startupCode = touch_err_no_output;
    auto output = make();
    std::mutex mutex;
    std::vector<std::string> reports;
    // Set before the first enqueue so that no failure goes unreported; the mutex is needed because
    // reports arrive from outside the test's thread.
    output->setOnError([&](const std::string& text) {
        std::lock_guard lock(mutex);
        reports.push_back(text);
    });
    output->enqueue(PortRole::Public, {0xF0, 0x47, 0x00, 0x37, 0x5A, 0x00, 0xF7});
    output->enqueue(PortRole::Private, {0x90, 0x23, 0x7F});
    output->enqueueStartup();
    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    ASSERT_TRUE(output->flush(10));

    // Four attempts for four items, three of them failing, shows that none was tried again.
    EXPECT_EQ(touch.sends().size(), 4u);
    EXPECT_EQ(output->snapshot(), (PacedOutput::Stats{.sent = 1, .coalesced = 0, .errors = 3}));
    std::lock_guard lock(mutex);
    // Sorting makes the comparison independent of the order in which the reports came in.
    std::ranges::sort(reports);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "send to Private failed (-4): 90 23 7F",
                           "send to Public failed (-2): F0 47 00 37 5A 00 F7",
                           "send to Public failed (-6): startup",
                       }));
}

TEST_F(PacedOutputTest, FlushReturnsAtOnceWhenEmptyAndFalseAtTheDeadlineWhileOutputIsPending) {
    auto output = make(/*publicGapMs=*/2000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(output->flush(3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueue(PortRole::Public, {0x90, 0x25, 0x7F}); // two seconds away
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(output->flush(0.3));
    auto waited = std::chrono::steady_clock::now() - start;
    // At least the 0.3 s asked for, but well short of the 2 s gap, so flush gave up at its
    // deadline and did not wait for the message.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1500ms);
    // Flushing cancelled nothing.
    EXPECT_TRUE(output->flush(10));
    EXPECT_EQ(touch.sends().size(), 2u);
}

TEST_F(PacedOutputTest, ClearDropsPendingOutputUncounted) {
    auto output = make(/*publicGapMs=*/500, /*padGapMs=*/500, /*privateGapMs=*/500);
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x01});
    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    // Both first messages must be out before more is enqueued, or clear() could drop them too and
    // the count of two would not hold.
    ASSERT_TRUE(waitUntil([&] { return touch.sends().size() == 2; }));
    // Both ports now wait out their gaps with one item each.
    output->enqueue(PortRole::Public, {0x90, 0x25, 0x7F});
    output->enqueue(PortRole::Private, {0xB0, 0x23, 0x02});
    output->clear();
    // Without the clear, this flush would last through the 500 ms gaps and four sends would be
    // recorded.
    ASSERT_TRUE(output->flush(10));
    EXPECT_EQ(touch.sends().size(), 2u);
    EXPECT_EQ(output->snapshot(), (PacedOutput::Stats{.sent = 2, .coalesced = 0, .errors = 0}));
}

TEST_F(PacedOutputTest, NothingIsSentOnceTheOutputIsGone) {
    auto output = make(/*publicGapMs=*/300);
    output->enqueue(PortRole::Public, {0x90, 0x24, 0x7F});
    output->enqueue(PortRole::Public, {0x90, 0x25, 0x7F});
    ASSERT_TRUE(waitUntil([&] { return touch.sends().size() == 1; }));
    // Drops the test's reference while the second message waits for its 300 ms gap; the 450 ms
    // sleep outlasts that gap, so a late send would be seen.
    output.reset();
    std::this_thread::sleep_for(450ms); // the armed timer fires and finds the output gone
    EXPECT_EQ(touch.sends().size(), 1u);
}

} // namespace
} // namespace ostrel
