/*
 * Drives the app through the harness's fakes and checks what becomes of the touch window, its web
 * page and the Chrome process that can stand in for both. A test sets the conditions first
 * (displays, reloadPage, portTaken, chrome), starts the app, calls its event methods by hand, then
 * reads the recorded events, notes, windows and status lines. The retry tests also step the clock
 * and answer page checks with answerPage(), so the state between a failure and its reload can be
 * seen.
 */
#include "AppHarness.h"

#include "app/ChromeMode.h"

#include <gmock/gmock.h>

namespace ostrel::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

using AppTouchDisplayTest = AppHarness;

TEST_F(AppTouchDisplayTest, TheWindowFollowsTheDisplayAwayAndBack) {
    startRunning();
    ASSERT_EQ(windows.size(), 1u);
    FakeWindow& window = *windows[0];
    EXPECT_EQ(window.frame(), touch.frame);
    EXPECT_TRUE(noted("Touch window: (1920.0, 280.0, 1280.0, 800.0), visible=true, "
                      "screen=MPC Touch"));

    // The app is told of a change by displaysChanged(), after the list itself has changed. Notes
    // are cleared in between, so the empty list below speaks for the disconnection alone: it shows
    // in the status but is not logged.
    displays = {primary};
    notes.clear();
    app->displaysChanged();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lastScreenStatus(), "Touch display disconnected");
    EXPECT_THAT(notes, IsEmpty());

    // The display comes back on the other side of the primary, at x -1280 instead of 1920, so a
    // window merely shown again where it last was would fail.
    displays = {primary, {"MPC Touch", {-1280, 0, 1280, 800}}};
    app->displaysChanged();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.frame(), (Rect{-1280, 0, 1280, 800}));
    EXPECT_EQ(lastScreenStatus(), "Touch display: MPC Touch \u00B7 1280\u00D7800");
    // The events were not cleared, so the one load counted is that of the start. The hidden window
    // kept its page.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("page load"); }),
              1); // not reloaded
    EXPECT_EQ(windows.size(), 1u);
}

TEST_F(AppTouchDisplayTest, ShowTouchBeforeStartShowsTheSplash) {
    // Nothing has been started, so there is no page to show yet and the window's page stays null.
    makeApp().showTouch();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(events.front(), "window made on MPC Touch");
    EXPECT_EQ(windows[0]->frame(), touch.frame);
    EXPECT_EQ(windows[0]->page, nullptr);
    app->showTouch();
    EXPECT_EQ(windows.size(), 1u);

    // The harness keeps its window list from one app to the next: the one window still counted
    // below is the first app's.
    displays = {primary};
    makeApp().showTouch(); // no display, no window
    EXPECT_EQ(windows.size(), 1u);
}

TEST_F(AppTouchDisplayTest, LoadingThePage) {
    startRunning();
    const std::vector<std::string> order{"window shows web view",
                                         "page load http://127.0.0.1:8765/touch?audio=native",
                                         "window front", "page focus"};
    auto first = std::find(events.begin(), events.end(), order.front());
    ASSERT_NE(first, events.end());
    std::vector<std::string> seen;
    // Keeps only the four events of interest, from the first of them on. Others may come in
    // between, but a wrong order, a missing step or a repeated one makes the lists differ.
    std::copy_if(first, events.end(), std::back_inserter(seen), [&](const std::string& e) {
        return std::find(order.begin(), order.end(), e) != order.end();
    });
    EXPECT_EQ(seen, order);
    EXPECT_TRUE(app->directTouch().isListening());
    EXPECT_TRUE(noted("Direct touch receiver listening (installed driver protocol)"));

    app->pageLoaded();
    EXPECT_EQ(lastScreenStatus(), "Touch screen: Sample panel loaded \u00B7 (1280.0, 800.0)");
    EXPECT_TRUE(noted(lastScreenStatus()));
    app->pageFailed("Could not connect to the server.");
    EXPECT_EQ(lastScreenStatus(), "Touch screen failed: Could not connect to the server.");
    EXPECT_TRUE(noted(lastScreenStatus()));
    // This call brings no reason with it, unlike pageFailed(), so the status carries a fixed error
    // text.
    app->pageProcessStopped();
    EXPECT_EQ(lastScreenStatus(), "Touch screen failed: The operation couldn\u2019t be completed. "
                                  "(Ostrel page process stopped error 1.)");
    EXPECT_TRUE(noted(lastScreenStatus()));
}

// Counts lines instead of looking for them, because a retry logged twice or a page loaded twice
// would pass a test for mere presence.
class AppPageRetryTest : public AppHarness {
protected:
    static constexpr const char* retrying = "Touch page failed; reloading in 2 s";
    static constexpr const char* notAnswering =
        "Touch page not answering; reloading once it answers";
    static constexpr const char* reloading = "Touch page reloading";

    // Counts over the whole life of the test, earlier runs included, so callers note the number
    // first and compare against it.
    long pageLoads() const {
        return std::count(events.begin(), events.end(),
                          "page load http://127.0.0.1:8765/touch?audio=native");
    }
    long timesNoted(const std::string& line) const {
        return std::count(notes.begin(), notes.end(), line);
    }
};

// One way for the page to be lost, and the status it must leave. Both ways run through the same
// retry steps, which keeps them from drifting apart.
struct PageFailure {
    const char* what;
    std::function<void(App&)> fail;
    std::string screenStatus;
};

const std::vector<PageFailure> pageFailures{
    {"failed load", [](App& app) { app.pageFailed("Could not connect to the server."); },
     "Touch screen failed: Could not connect to the server."},
    {"dead renderer", [](App& app) { app.pageProcessStopped(); },
     "Touch screen failed: The operation couldn\u2019t be completed. (Ostrel page process stopped "
     "error 1.)"},
};

TEST_F(AppPageRetryTest, AFailedPageIsReloadedEvery2sWhileThePageAnswers) {
    reloadPage = true;
    for (const PageFailure& failure : pageFailures) {
        SCOPED_TRACE(failure.what);
        startRunning();
        ASSERT_THAT(pendingGets, IsEmpty());
        // The load of this start is already counted here, and the second failure's round begins
        // with the loads of the first. Clearing the notes lets their counts begin at zero in each
        // round.
        const long loads = pageLoads();
        notes.clear();

        failure.fail(*app);
        failure.fail(*app); // a second failure before the retry adds none
        EXPECT_EQ(lastScreenStatus(), failure.screenStatus);
        EXPECT_EQ(timesNoted(retrying), 1);
        // At 1900 ms nothing may have been asked yet; the next 100 ms complete the 2 s and bring
        // exactly one check. The page is asked for first and loaded only after a good answer.
        time.advance(std::chrono::milliseconds(1900));
        EXPECT_THAT(pendingGets, IsEmpty());
        time.advance(std::chrono::milliseconds(100));
        ASSERT_EQ(pendingGets.size(), 1u);
        EXPECT_EQ(requestedURLs.back(), "http://127.0.0.1:8765/touch?audio=native");

        // Not while the emulator's page does not answer; the check goes on every 2 s.
        for (std::optional<int> answer : {std::optional<int>(), std::optional<int>(404)}) {
            // An empty answer stands for no reply at all, 404 for a server that replies without
            // the page. Neither may load it, and each must lead to another check 2 s later.
            answerPage(answer);
            EXPECT_EQ(pageLoads(), loads);
            time.advance(std::chrono::milliseconds(1900));
            EXPECT_THAT(pendingGets, IsEmpty());
            time.advance(std::chrono::milliseconds(100));
            ASSERT_EQ(pendingGets.size(), 1u);
        }
        // Two bad answers, one line: the wait is logged when it begins, not at each check.
        EXPECT_EQ(timesNoted(notAnswering), 1);

        answerPage(200);
        EXPECT_EQ(pageLoads(), loads + 1);
        EXPECT_EQ(timesNoted(reloading), 1);
        EXPECT_EQ(lastScreenStatus(), failure.screenStatus) << "until the page is back";

        // The reload fails too: tried again 2 s later, each try logged.
        failure.fail(*app);
        // The reload used up the first retry, so this failure begins a new one and is logged
        // again, unlike the doubled failure above.
        EXPECT_EQ(timesNoted(retrying), 2);
        time.advance(std::chrono::seconds(2));
        answerPage(200);
        EXPECT_EQ(pageLoads(), loads + 2);
        EXPECT_EQ(timesNoted(reloading), 2);

        app->pageLoaded();
        EXPECT_EQ(lastScreenStatus(), "Touch screen: Sample panel loaded \u00B7 (1280.0, 800.0)");
        EXPECT_EQ(notes.back(), "Touch page reloaded");
        // Ten seconds would hold five more checks if pageLoaded() had not ended the retry.
        time.advance(std::chrono::seconds(10));
        EXPECT_THAT(pendingGets, IsEmpty());
        EXPECT_EQ(pageLoads(), loads + 2);

        // The next round calls startRunning() again, so this run has to be stopped and settled
        // first.
        app->stop();
        settle();
    }
}

TEST_F(AppPageRetryTest, NothingIsReloadedWithTheSettingOff) {
    startRunning();
    const long loads = pageLoads();
    for (const PageFailure& failure : pageFailures) {
        failure.fail(*app);
        // Long enough for several retries, had the failure set one going.
        time.advance(std::chrono::seconds(10));
    }
    EXPECT_EQ(lastScreenStatus(), pageFailures.back().screenStatus);
    EXPECT_THAT(pendingGets, IsEmpty());
    EXPECT_EQ(pageLoads(), loads);
    EXPECT_FALSE(noted(retrying));

    // Unticked while a retry waits: it is dropped.
    reloadPage = true;
    app->pageFailed("Could not connect to the server.");
    // The app is not told of the change, so it has to look at the setting again before the waiting
    // retry acts.
    reloadPage = false;
    time.advance(std::chrono::seconds(10));
    EXPECT_THAT(pendingGets, IsEmpty());
    EXPECT_EQ(pageLoads(), loads);
}

TEST_F(AppPageRetryTest, StopEndsTheRetry) {
    reloadPage = true;
    startRunning();
    const long loads = pageLoads();
    app->pageFailed("Could not connect to the server.");
    time.advance(std::chrono::seconds(2));
    ASSERT_EQ(pendingGets.size(), 1u);
    // Stopped with a check still unanswered. Its late 200 must not load the page, nor may the 2 s
    // checks go on.
    app->stop();
    answerPage(200); // the check in flight
    time.advance(std::chrono::seconds(10));
    EXPECT_THAT(pendingGets, IsEmpty());
    EXPECT_EQ(pageLoads(), loads);
    EXPECT_FALSE(noted(reloading));

    // The next run starts with no retry of its own.
    startRunning();
    time.advance(std::chrono::seconds(10));
    EXPECT_THAT(pendingGets, IsEmpty());
    // The one further load is the new start's own.
    EXPECT_EQ(pageLoads(), loads + 1);
}

TEST_F(AppTouchDisplayTest, ATakenDirectTouchPortLeavesThePageWorking) {
    portTaken = true;
    startRunning();
    EXPECT_TRUE(noted("Direct touch port unavailable: another receiver is running"));
    EXPECT_FALSE(app->directTouch().isListening());
    EXPECT_THAT(events, Contains("page load http://127.0.0.1:8765/touch?audio=native"));
}

TEST_F(AppTouchDisplayTest, DiagnosticsMessagesReachTheLog) {
    startRunning();
    app->scriptMessage("audioDiagnostics", R"({"b":2,"a":"x/y"})");
    EXPECT_EQ(notes.back(), R"(AUDIO {"a":"x\/y","b":2})");
    const auto count = notes.size();
    // A bare string is valid JSON but neither an object nor an array, and the next message has a
    // name that is not logged. Neither adds a line.
    app->scriptMessage("audioDiagnostics", "\"just text\"");
    app->scriptMessage("other", R"({"a":1})");
    EXPECT_EQ(notes.size(), count);
}

TEST_F(AppTouchDisplayTest, ChromeModeOpensAChromeWindowInstead) {
    chrome = true;
    startRunning();
    EXPECT_THAT(windows, IsEmpty());
    EXPECT_THAT(audios, IsEmpty());
    ASSERT_EQ(processes.size(), 1u);
    // Chrome gets the top edge measured downwards, 0 here, where the window's log line gives 280
    // for the same display measured upwards.
    EXPECT_EQ(
        processes[0]->spec.argv,
        (std::vector<std::string>{"/usr/bin/chromium", "--user-data-dir=/tmp/ostrel-chrome-4242",
                                  "--app=http://127.0.0.1:8765/touch", "--window-position=1920,0",
                                  "--window-size=1280,800"}));
    EXPECT_TRUE(processes[0]->running);
    EXPECT_EQ(lastScreenStatus(), ChromeMode::running);
    EXPECT_TRUE(noted(ChromeMode::running));
    EXPECT_FALSE(app->directTouch().isListening());

    app->stop();
    // Stopping ends the process. There is no window of the app's own to close.
    EXPECT_THAT(events, Contains("terminate /usr/bin/chromium"));
    EXPECT_THAT(events, Not(Contains("window close")));
}

TEST_F(AppTouchDisplayTest, ChromeMissingOrFailing) {
    chrome = true;
    chromeProgram.reset();
    startRunning();
    EXPECT_EQ(lastStatus(), "Google Chrome not found. Stop, then choose WKWebView.");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_TRUE(app->isRunning()); // the bridge runs on; Stop and Start recover

    app->stop();
    settle();
    // With the program found this time, the start gets as far as the launch and reports that error
    // instead.
    chromeProgram = "/usr/bin/chromium";
    processLaunchError = "Permission denied";
    startRunning();
    EXPECT_EQ(lastStatus(), "Chrome: Permission denied");
    EXPECT_TRUE(noted(lastStatus()));
}

} // namespace
} // namespace ostrel::testing
