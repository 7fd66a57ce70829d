// The Touch window and its page as real windows on the offscreen screens: placement on the Touch
// display, the splash, the web view's page events, scripts run in the page, and the page's
// "audioDiagnostics" messages posted the WebKit way.
#include "app/qt/WebTouchPage.h"
#include "app/qt/WidgetTouchWindow.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <cstdlib>
#include <filesystem>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// The y of a frame counts up from the bottom of the primary display. The Touch display is
// top-aligned with it, so its lower edge lies 1080 - 800 = 280 above that bottom; Qt, counting
// down from the top, calls the same place y = 0.
const Rect touchFrame{1920, 280, 1280, 800};

class TouchWindowTest : public ::testing::Test {
protected:
    // Every page event in the order it came, as text. It is never emptied by itself, so a test
    // that waits for the same event twice must clear it in between.
    std::vector<std::string> events;

    // The callbacks hold a pointer to the fixture, which outlives the windows because the tests
    // keep those as local variables.
    PageEvents pageEvents() {
        PageEvents page;
        page.loaded = [this] {
            events.push_back("loaded");
        };
        page.failed = [this](const std::string& description) {
            events.push_back("failed " + description);
        };
        page.processStopped = [this] {
            events.push_back("process stopped");
        };
        page.message = [this](const std::string& name, const std::string& body) {
            events.push_back("message " + name + " " + body);
        };
        return page;
    }

    // Runs the event loop for up to processUntil's default limit. An event already in the list
    // counts at once, wherever it stands.
    bool seen(const std::string& event) {
        return processUntil(
            [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }

    // A page loaded into a window on the Touch display.
    std::shared_ptr<TouchPage> loadedPage(WidgetTouchWindow& window, const std::string& html) {
        // The frame is set before the web view is shown, so the page loads at the size of the
        // Touch display. The HTML is percent-encoded because a bare "#", as in the style
        // "background:#123", would end the data URL and start a fragment.
        window.setFrame(touchFrame);
        auto page = window.showWebView();
        page->load("data:text/html;charset=utf-8," +
                   QUrl::toPercentEncoding(QString::fromStdString(html)).toStdString());
        EXPECT_TRUE(seen("loaded"));
        return page;
    }

    // Valid only after showWebView, since the view is looked up among the window's children and
    // dereferenced.
    static QWebEngineView& viewOf(WidgetTouchWindow& window) {
        return *window.widget()->findChild<QWebEngineView*>();
    }
};

TEST_F(TouchWindowTest, ABorderlessWindowAboveTheOthersCoveringTheTouchDisplayWithTheSplash) {
    WidgetTouchWindow window(pageEvents());
    // A new window stays hidden and belongs to no display until it is given a frame.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.displayName(), std::nullopt);
    window.setFrame(touchFrame);
    QWidget& widget = *window.widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    EXPECT_TRUE(window.isVisible());
    // The frame's y of 280 becomes 1080 - 280 - 800 = 0 in Qt's coordinates, while frame() gives
    // back the value that was set.
    EXPECT_EQ(widget.geometry(), QRect(1920, 0, 1280, 800));
    EXPECT_EQ(window.frame(), touchFrame);
    EXPECT_EQ(window.displayName(), "MPC Touch");
    // Full screen on the display's own screen, which Wayland honours where it ignores positions.
    EXPECT_TRUE(widget.isFullScreen());
    EXPECT_EQ(widget.windowHandle()->screen()->name(), "MPC Touch");
    EXPECT_TRUE(widget.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(widget.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget.windowTitle(), "Ostrel \u00B7 Controller");

    auto* splash = widget.findChild<QLabel*>("splash");
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->text(), "OSTREL\nStarting controller and Sample\u2026");
    // 40 from the left, its bottom edge at half the height.
    EXPECT_EQ(splash->geometry(), QRect(40, 300, 1200, 100));
    EXPECT_EQ(splash->font().pointSize(), 30);

    // Hiding keeps the widget alive, so the reference taken above is still good when the next
    // setFrame brings the window up on the other display.
    window.orderOut();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.displayName(), std::nullopt);
    window.setFrame({0, 0, 1920, 1080});
    EXPECT_EQ(window.displayName(), "HDMI-1");
    EXPECT_EQ(widget.windowHandle()->screen()->name(), "HDMI-1");
    // A frame that is no whole display is only placed.
    window.setFrame({100, 100, 640, 400});
    EXPECT_FALSE(widget.isFullScreen());
    // Flipped from the bottom to the top of the primary display: 1080 - 100 - 400 = 580.
    EXPECT_EQ(widget.geometry(), QRect(100, 580, 640, 400));
}

TEST_F(TouchWindowTest, ThePageReplacesTheSplashAndFillsTheWindow) {
    WidgetTouchWindow window(pageEvents());
    auto page =
        loadedPage(window, "<title>Touch page</title><body style='background:#123'>panel</body>");
    EXPECT_EQ(window.widget()->findChild<QLabel*>("splash"), nullptr);
    QWebEngineView& view = viewOf(window);
    EXPECT_EQ(view.geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(page->size().width, 1280);
    EXPECT_EQ(page->size().height, 800);
    // Given in the same bottom-up coordinates as setFrame, not in Qt's.
    EXPECT_EQ(page->visibleWindowFrame(), touchFrame);
    EXPECT_EQ(pageValue(view, "document.title").toString(), "Touch page");
    // Still full screen on the Touch display once the web view has its own surface.
    QTest::qWait(100);
    EXPECT_TRUE(window.widget()->isFullScreen());
    EXPECT_EQ(window.widget()->windowHandle()->screen()->name(), "MPC Touch");

    window.orderOut();
    EXPECT_EQ(page->visibleWindowFrame(), std::nullopt) << "hidden windows take no touches";
}

TEST_F(TouchWindowTest, ScriptsReportWhetherTheyRan) {
    WidgetTouchWindow window(pageEvents());
    auto page = loadedPage(window, "<script>window.hits = [];</script>");
    // The callbacks write here by reference, so the test waits for both answers before it goes on.
    std::vector<std::optional<std::string>> outcomes;
    page->evaluate("window.hits.push(7)",
                   [&](std::optional<std::string> error) { outcomes.push_back(error); });
    // No such function exists in this page, so calling it throws a TypeError, which comes back as
    // the error text. The script after it must run all the same.
    page->evaluate("window.ostrelDirect(1, 2, 3)",
                   [&](std::optional<std::string> error) { outcomes.push_back(error); });
    // An empty callback is allowed. This script's effect is checked through the page itself, where
    // 8 has to follow 7.
    page->evaluate("window.hits.push(8)", {});
    ASSERT_TRUE(processUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[0], std::nullopt);
    ASSERT_TRUE(outcomes[1].has_value());
    EXPECT_NE(outcomes[1]->find("TypeError"), std::string::npos) << *outcomes[1];
    EXPECT_EQ(pageValue(viewOf(window), "JSON.stringify(window.hits)").toString(), "[7,8]");
}

TEST_F(TouchWindowTest, MessagesPostedTheWebKitWayReachTheAppAsJSONUntilTheHandlerIsRemoved) {
    WidgetTouchWindow window(pageEvents());
    // Posted by the page's own script while it loads, before the channel is up.
    auto page = loadedPage(window, R"(<script>
        window.webkit.messageHandlers.audioDiagnostics.postMessage({b: 1, a: "x/y"});
    </script>)");
    // The body keeps the page's own key order, b before a, and the slash is not escaped.
    EXPECT_TRUE(seen(R"(message audioDiagnostics {"b":1,"a":"x/y"})"));

    QWebEngineView& view = viewOf(window);
    // The closing 0 gives the script a plain number as its value, whatever postMessage returns.
    // Once pageValue has it, the message has been posted, though it may still be on its way to the
    // app.
    pageValue(view, "window.webkit.messageHandlers.audioDiagnostics.postMessage([1, 2]); 0");
    EXPECT_TRUE(seen("message audioDiagnostics [1,2]"));
    EXPECT_EQ(pageValue(view, "typeof window.webkit.messageHandlers.other").toString(), "undefined")
        << "only the app's own handler is defined";

    page->removeDiagnosticsHandler();
    pageValue(view, "window.webkit.messageHandlers.audioDiagnostics.postMessage({late: true}); 0");
    pageValue(view, "window.webkit.messageHandlers.audioDiagnostics.postMessage([3]); 0");
    // There is no event to wait for when a message must not arrive, so the loop runs for half a
    // second to let a stray one show up.
    QTest::qWait(500);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& event) {
        return event.find("late") != std::string::npos || event.find("[3]") != std::string::npos;
    }));
}

TEST_F(TouchWindowTest, AFailedLoadAndADeadPageProcessAreReported) {
    WidgetTouchWindow window(pageEvents());
    window.setFrame(touchFrame);
    auto page = window.showWebView();
    // A loopback port nobody listens on.
    QTcpServer server;
    // With no port given the system picks a free one. Closing the server then leaves a port number
    // that refuses connections.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const auto port = server.serverPort();
    server.close();
    page->load("http://127.0.0.1:" + std::to_string(port) + "/touch");
    EXPECT_TRUE(seen("failed net::ERR_CONNECTION_REFUSED"));

    // Chromium ends the renderer process on purpose at this address. The same page object is used
    // after the failed load, so a failure must not leave it unusable.
    page->load("chrome://crash");
    EXPECT_TRUE(seen("process stopped"));
}

// What the page keeps in local storage is written under the user's data folder, and a later page
// of the same origin finds it.
TEST_F(TouchWindowTest, ThePagesOwnDataIsKeptInTheUsersDataFolder) {
    // Declared outside the inner block so that both windows load the same file URL and the file is
    // still there for the second.
    TempDirectory folder;
    const std::string file = folder.write("touch.html", "<title>kept</title>");
    {
        // The block ends the first window before the second is made, so the value read at the end
        // has to come from storage and not from a page still open.
        WidgetTouchWindow window(pageEvents());
        window.setFrame(touchFrame);
        auto page = window.showWebView();
        page->load("file://" + file);
        ASSERT_TRUE(seen("loaded"));
        // An off-the-record profile keeps its data in memory only, and nothing would reach the
        // disk.
        EXPECT_FALSE(viewOf(window).page()->profile()->isOffTheRecord());
        EXPECT_EQ(viewOf(window).page()->profile()->persistentStoragePath().toStdString(),
                  pageDataDirectory());
        EXPECT_TRUE(pageDataDirectory().starts_with(std::getenv("XDG_DATA_HOME")));
        pageValue(viewOf(window), "localStorage.setItem('pad', 'red'); 0");
        // Chromium writes local storage to disk a little later.
        EXPECT_TRUE(processUntil(
            [&] { return std::filesystem::exists(pageDataDirectory() + "/Local Storage"); }, 20s));
    }
    // Without this the first window's "loaded" would satisfy the next wait before the second page
    // had loaded.
    events.clear();
    WidgetTouchWindow window(pageEvents());
    window.setFrame(touchFrame);
    auto page = window.showWebView();
    page->load("file://" + file);
    ASSERT_TRUE(seen("loaded"));
    EXPECT_EQ(pageValue(viewOf(window), "localStorage.getItem('pad')").toString(), "red");
}

TEST_F(TouchWindowTest, CallsAfterTheWindowIsGoneDoNothing) {
    // Held by pointer so that the window can be destroyed while the test still holds the page.
    auto window = std::make_unique<WidgetTouchWindow>(pageEvents());
    auto page = loadedPage(*window, "<title>gone</title>");
    window.reset();
    // The page reports a width of 0 once its view is gone. Going on sooner would test calls on a
    // view that still exists.
    ASSERT_TRUE(processUntil([&] { return page->size().width == 0; }))
        << "the window and its view are deleted from the event loop";
    bool answered = false;
    // The callback is dropped, not called with an error, so code that waits for an answer must not
    // count on one after the window has closed.
    page->evaluate("1", [&](std::optional<std::string>) { answered = true; });
    page->load("data:text/html,again");
    page->focus();
    page->removeDiagnosticsHandler();
    EXPECT_EQ(page->visibleWindowFrame(), std::nullopt);
    // Gives a late answer time to arrive before the test concludes that there is none.
    QTest::qWait(200);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace ostrel::testing
