/*
 * Drives the core on virtual time and checks the PAD BANK presses it sends to walk the Sample to a
 * requested bank. A press is released after 30 ms; the next step follows when the bank LEDs show a
 * change, or 250 ms after the press if they do not. The tests feed LED changes in with showBank,
 * move the clock with at, and compare the lines the harness recorded. Taking those lines also
 * clears them, so each comparison covers only what came after the previous one.
 */
#include "CoreHarness.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// PAD BANK as the harness prints it: note-on and note-off for note 6 on the first MIDI channel.
// takeTimed puts the time in milliseconds in front.
const std::string bankPress = "toSample 90 06 7F", bankRelease = "toSample 80 06 00";

// The Sample moves its bank LEDs from one bank to another.
void showBank(CoreHarness& h, std::optional<int> from, int to) {
    // The old LED goes dark before the new one lights, so for a moment no bank is shown, and the
    // walk has to cope with that.
    if (from) {
        h.sample({firstBankLed + *from, 0});
    }
    h.sample({firstBankLed + to, 1});
}

// The Sample shows `bank` before the test begins; what that produced is discarded.
void startOnBank(CoreHarness& h, int bank) {
    showBank(h, std::nullopt, bank);
    h.take();
}

// Advances to an absolute virtual time.
void at(CoreHarness& h, std::int64_t ms) {
    // advance takes a span, not a time: at(h, 40) after at(h, 10) advances by 30 ms. Times must
    // therefore not decrease within a test.
    h.advance(ms - h.executor.now());
}

// From bank A to bank C, the Sample answering each press after a delay.
TEST(BankWalk, EachStepFollowsTheBankFeedback) {
    struct Case {
        const char* name;
        std::int64_t feedbackB, feedbackC; // when the Sample shows bank B, then bank C
        Lines expected;
    };
    // A to C takes two presses. In the first case bank B shows at 10 ms while PAD BANK is still
    // down, so the second press waits for the release at 30. In the second case it shows at 100,
    // after the release, and the press follows at once instead of at 250.
    for (const Case& c : {
             Case{"feedback while pressed: next step at the release",
                  10,
                  40,
                  {"0 " + bankPress, "30 " + bankRelease, "30 " + bankPress, "60 " + bankRelease}},
             Case{
                 "feedback after the release: next step at once, not at the time-out",
                 100,
                 200,
                 {"0 " + bankPress, "30 " + bankRelease, "100 " + bankPress, "130 " + bankRelease}},
         }) {
        CoreHarness h;
        startOnBank(h, 0);
        h.down(note::bankC);
        at(h, c.feedbackB);
        showBank(h, 0, 1);
        at(h, c.feedbackC);
        showBank(h, 1, 2);
        // Runs well past the 250 ms time-out, so a surplus press would show up in the list.
        at(h, 2000);
        EXPECT_EQ(h.takeTimed("toSample"), c.expected) << c.name;
        EXPECT_FALSE(h.core.currentWalk()) << c.name;
    }
}

TEST(BankWalk, WithoutAnyBankFeedbackStopsAfterOnePress) {
    CoreHarness h;
    h.down(note::bankB);
    at(h, 2000);
    // No startOnBank here, so the core does not know the current bank and spends one press to
    // provoke feedback. When the time-out finds the bank still unknown, it stops instead of using
    // up all eight presses.
    EXPECT_EQ(
        h.takeTimed(),
        (Lines{"0 log bank walk: requesting initial bank feedback with one PAD BANK press",
               "0 " + bankPress, "0 ui fullLevel=false,kind=bridge,q4=VOLUME,t=ui,touch=offline",
               "30 " + bankRelease,
               "250 log bank walk: no bank feedback after initial PAD BANK press; stopping"}));
}

TEST(BankWalk, SampleThatIgnoresPadBankIsGivenUpOnAfterEightPresses) {
    CoreHarness h;
    startOnBank(h, 0);
    h.down(note::bankC);
    at(h, 5000);
    Lines expected;
    // Press n, counted from 0, goes out at n * 250 ms and is released 30 ms later. The last one is
    // sent at 1750, and the walk gives up one time-out after it, at 2000.
    for (int press = 0; press < 8; ++press) {
        expected.push_back(std::to_string(press * 250) + " " + bankPress);
        expected.push_back(std::to_string(press * 250 + 30) + " " + bankRelease);
    }
    expected.push_back(
        "2000 log bank walk: gave up after 8 PAD BANK presses (wanted bank 2, Sample shows 0)");
    EXPECT_EQ(h.takeTimed(), expected);
}

TEST(BankWalk, NewWalkWaitsForAPressedPadBankToBeReleased) {
    CoreHarness h;
    startOnBank(h, 0);
    h.down(note::bankC);
    at(h, 10);
    h.down(note::bankB);
    at(h, 50);
    // The second walk pressed at 45 ms, so its target shows while PAD BANK is down and only the
    // release at 75 is still to come.
    showBank(h, 0, 1);
    at(h, 2000);
    // The first press is released by its own (now stale) release timer; the second walk
    // starts 35 ms after the second button and ends when bank B shows.
    EXPECT_EQ(h.takeTimed("toSample"), (Lines{"0 " + bankPress, "30 " + bankRelease,
                                              "45 " + bankPress, "75 " + bankRelease}));
}

TEST(BankWalk, StaleReleaseTimerStillReleasesPadBank) {
    CoreHarness h;
    // No walk is running, so 42 matches none. The release must be sent all the same, or PAD BANK
    // would stay held down on the Sample; the other two timers send nothing.
    h.run(h.core.handle(CoreTimer::walkRelease(42)));
    h.run(h.core.handle(CoreTimer::walkTimeout(42)));
    h.run(h.core.handle(CoreTimer::walkStart(42)));
    EXPECT_EQ(h.take("toSample"), Lines{bankRelease});
}

TEST(BankWalk, OnlyTheConfiguredBankLedsCount) {
    struct Case {
        const char* name;
        int configuredBankLeds;
        int litLed;
        Lines expected; // what pressing BANK A sends
    };
    // If the lit LED counts as bank A, pressing BANK A has nothing to do and sends nothing. If it
    // does not count, the current bank is unknown and one press goes out.
    for (const Case& c : {
             Case{"eight configured, one of them lit", 8, firstBankLed, {}},
             Case{"eight configured, another LED lit", 8, 57, {bankPress}},
             Case{"seven configured fall back to 57..64", 7, 57, {}},
             Case{"seven configured, one of them lit", 7, firstBankLed, {bankPress}},
         }) {
        BridgeConfig config = testConfig();
        // Takes the eighth bank LED out and puts it back only for the cases with eight, so the
        // count does not depend on testConfig.
        config.controls.bankLeds.erase(firstBankLed + 7);
        if (c.configuredBankLeds == 8) {
            config.controls.bankLeds[firstBankLed + 7] = "H";
        }
        CoreHarness h(config);
        h.sample({c.litLed, 1});
        h.down(note::bankA);
        EXPECT_EQ(h.take("toSample"), c.expected) << c.name;
    }
}

TEST(BankWalk, LedsOutsideTheBankLedsNeverMoveAWalk) {
    CoreHarness h;
    showBank(h, std::nullopt, 0);
    h.down(note::bankC);
    at(h, 100);
    h.sample({57, 1});
    h.sample({firstBankLed + 10, 1});
    // Stops 1 ms before the time-out and discards what was sent. Had a stray LED caused a step at
    // 100 ms, that press would be lost here and the one expected at 250 would be missing.
    at(h, 249);
    h.take();
    at(h, 250); // only the time-out takes the next step
    EXPECT_EQ(h.takeTimed("toSample"), Lines{"250 " + bankPress});
}

TEST(BankWalk, MissingPadBankEndsTheWalk) {
    BridgeConfig config = testConfig();
    config.controls.controls.erase("PAD BANK");
    CoreHarness h(config);
    startOnBank(h, 0);
    h.down(note::bankB);
    EXPECT_EQ(h.take("log"), Lines{"log bank walk: controls.json has no PAD BANK"});
    EXPECT_FALSE(h.core.currentWalk());
}

TEST(BankWalk, OutOfRangeTargetStartsNothing) {
    BridgeConfig config = testConfig();
    // Banks run from 0 to 7, which makes 8 the first value out of range.
    config.mapping.buttons["BANK A"] = bridgeAction("bank", 8);
    CoreHarness h(config);
    h.down(note::bankA);
    at(h, 1000);
    EXPECT_EQ(h.take("toSample"), Lines{});
    EXPECT_EQ(h.take("log"), Lines{});
}

TEST(BankWalk, SampleShiftIsLiftedForTheWalkAndRestoredAfterIt) {
    CoreHarness h;
    startOnBank(h, 0);
    h.down(note::shift);
    h.down(note::bankB);
    at(h, 10);
    showBank(h, 0, 1);
    at(h, 1000);
    // Shift is note 1. It is lifted before PAD BANK goes down and pressed again at 30 ms, not at
    // 10 when bank B already shows, so the Sample never sees both held together.
    EXPECT_EQ(h.takeTimed("toSample"),
              (Lines{"0 toSample 90 01 7F", "0 toSample 80 01 00", "0 " + bankPress,
                     "30 " + bankRelease, "30 toSample 90 01 7F"}));
}

TEST(BankWalk, TargetAlreadyShownPressesNothingButStillLiftsAndRestoresShift) {
    CoreHarness h;
    startOnBank(h, 1);
    h.down(note::shift);
    h.down(note::bankB);
    // The user's press, the lift and the restore follow each other without any time passing.
    EXPECT_EQ(h.take("toSample"),
              (Lines{"toSample 90 01 7F", "toSample 80 01 00", "toSample 90 01 7F"}));
    EXPECT_FALSE(h.core.currentWalk());
}

TEST(BankWalk, ShiftPressedDuringAWalkWaitsForItsEnd) {
    CoreHarness h;
    startOnBank(h, 0);
    h.down(note::bankB);
    at(h, 10);
    h.down(note::shift);
    EXPECT_EQ(h.take("toSample"), Lines{bankPress});
    at(h, 100);
    showBank(h, 0, 1);
    // Shift is held back beyond the release at 30 ms, because the walk ends only when bank B shows
    // at 100.
    EXPECT_EQ(h.takeTimed("toSample"), (Lines{"30 " + bankRelease, "100 toSample 90 01 7F"}));
}

} // namespace
} // namespace ostrel
