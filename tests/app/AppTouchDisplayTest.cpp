/*
 * Follows the touch window through the app's life: created as a splash, given the page once the
 * app runs, hidden and moved as displays change. The page's callbacks enter through the app and
 * come out as screen status and log lines. In Chrome mode a separate process takes the place of
 * the window, the native audio and the direct touch receiver.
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

// Losing the display hides the window instead of closing it, so the same window and its loaded
// page return when the display does, at the new position.
TEST_F(AppTouchDisplayTest, TheWindowFollowsTheDisplayAwayAndBack) {
    startRunning();
    ASSERT_EQ(windows.size(), 1u);
    FakeWindow& window = *windows[0];
    EXPECT_EQ(window.frame(), touch.frame);
    EXPECT_TRUE(noted("Touch window: (1920.0, 280.0, 1280.0, 800.0), visible=true, "
                      "screen=MPC Touch"));

    displays = {primary};
    notes.clear();
    app->displaysChanged();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lastScreenStatus(), "Touch display disconnected");
    // The disconnection is shown but not logged.
    EXPECT_THAT(notes, IsEmpty());

    displays = {primary, {"MPC Touch", {-1280, 0, 1280, 800}}};
    app->displaysChanged();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.frame(), (Rect{-1280, 0, 1280, 800}));
    EXPECT_EQ(lastScreenStatus(), "Touch display: MPC Touch \u00B7 1280\u00D7800");
    // Counted over every event since the start, so a reload on return would make it two.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("page load"); }),
              1); // not reloaded
    EXPECT_EQ(windows.size(), 1u);
}

// The window can exist before any start; with no page set it shows the splash. A second call
// reuses it.
TEST_F(AppTouchDisplayTest, ShowTouchBeforeStartShowsTheSplash) {
    makeApp().showTouch();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(events.front(), "window made on MPC Touch");
    EXPECT_EQ(windows[0]->frame(), touch.frame);
    EXPECT_EQ(windows[0]->page, nullptr);
    app->showTouch();
    EXPECT_EQ(windows.size(), 1u);

    displays = {primary};
    makeApp().showTouch(); // no display, no window
    EXPECT_EQ(windows.size(), 1u);
}

TEST_F(AppTouchDisplayTest, LoadingThePage) {
    startRunning();
    const std::vector<std::string> order{"window shows web view",
                                         "page load http://127.0.0.1:8765/touch?audio=native",
                                         "window front", "page focus"};
    // Starting at the web view leaves out whatever the splash recorded earlier.
    auto first = std::find(events.begin(), events.end(), order.front());
    ASSERT_NE(first, events.end());
    std::vector<std::string> seen;
    // Only the four named events are kept, so others may come between them, but a repeated or
    // swapped one breaks the comparison.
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
    app->pageProcessStopped();
    EXPECT_EQ(lastScreenStatus(), "Touch screen failed: The operation couldn\u2019t be completed. "
                                  "(Ostrel page process stopped error 1.)");
    EXPECT_TRUE(noted(lastScreenStatus()));
}

// The direct touch receiver is optional: when its port is taken, the app logs that and loads the
// page all the same.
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
    // The message is parsed and written anew, which sorts the keys and escapes the slash.
    EXPECT_EQ(notes.back(), R"(AUDIO {"a":"x\/y","b":2})");
    const auto count = notes.size();
    // Valid JSON but not an object, so it is dropped, as is the next message for its unknown name.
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
    // The touch frame has y 280 and height 800 beside a primary display 1080 high. Chrome is given
    // the distance from the top instead: 1080 - 280 - 800 = 0. The address also lacks
    // `audio=native`, in line with no native audio being created.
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
    EXPECT_THAT(events, Contains("terminate /usr/bin/chromium"));
    EXPECT_THAT(events, Not(Contains("window close")));
}

// Neither a missing browser nor a failed launch is fatal to the run: the first part checks that
// the bridge stays up. The stop has to settle before the next start, as start() is refused while
// stopping.
TEST_F(AppTouchDisplayTest, ChromeMissingOrFailing) {
    chrome = true;
    chromeProgram.reset();
    startRunning();
    EXPECT_EQ(lastStatus(), "Google Chrome not found. Stop, then choose WKWebView.");
    EXPECT_TRUE(noted(lastStatus()));
    EXPECT_TRUE(app->isRunning()); // the bridge runs on; Stop and Start recover

    app->stop();
    settle();
    chromeProgram = "/usr/bin/chromium";
    processLaunchError = "Permission denied";
    startRunning();
    EXPECT_EQ(lastStatus(), "Chrome: Permission denied");
    EXPECT_TRUE(noted(lastStatus()));
}

} // namespace
} // namespace ostrel::testing
