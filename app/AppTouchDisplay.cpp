// The App's side of the Touch display: recognising it, the window with its splash and later the
// page, page events (with bringing a failed page back) and the page's diagnostics messages, and the
// Chrome window in its place.
#include "app/App.h"

#include "app/AudioDiagnostics.h"
#include "app/ChromeMode.h"
#include "app/DisplayChoice.h"
#include "config/DecimalText.h"

#include <string>
#include <utility>

namespace ostrel {

namespace {

// The text a process-stopped error of the page reads as: its domain and code, and no more.
constexpr const char* pageProcessStoppedText =
    "The operation couldn\u2019t be completed. (Ostrel page process stopped error 1.)";

} // namespace

// Asks for the displays afresh on each call, so callers see a display that was connected or
// removed since the last one.
std::optional<Display> App::screen() const {
    return touchDisplay(seams_.displays());
}

void App::makeTouchWindow() {
    // Callable repeatedly: start() makes the window early for its splash, and loadTouchPage() then
    // reuses it. Without a display it returns with displayWindow_ still null, which callers must
    // check.
    if (displayWindow_) {
        return;
    }
    const auto display = screen();
    if (!display) {
        return;
    }
    displayWindow_ = seams_.makeTouchWindow(*display);
    positionTouch();
    displayWindow_->makeKeyAndFront();
}

void App::positionTouch() {
    if (!displayWindow_) {
        return;
    }
    const auto display = screen();
    if (!display) {
        // Kept with its page, so the display's return puts it back as it was.
        displayWindow_->orderOut();
        setScreenStatus("Touch display disconnected");
        return;
    }
    displayWindow_->setFrame(display->frame);
    setScreenStatus(touchDisplayStatus(*display));
    // The frame is read back from the window instead of repeating display->frame, so the log shows
    // where the window really ended up.
    note("Touch window: " + frameText(displayWindow_->frame()) +
         ", visible=" + (displayWindow_->isVisible() ? "true" : "false") +
         ", screen=" + displayWindow_->displayName().value_or("unknown"));
}

void App::showTouch() {
    if (!displayWindow_) {
        makeTouchWindow();
    }
    positionTouch();
    if (displayWindow_) {
        displayWindow_->makeKeyAndFront();
    }
}

void App::loadTouchPage() {
    makeTouchWindow();
    if (!displayWindow_) {
        starting_ = false;
        report("Touch display unavailable");
        return;
    }
    webView_ = displayWindow_->showWebView();
    // Set before start() so that the receiver's first lines are logged too. The lines go through
    // the main queue because they may come from another thread.
    directTouch_.setLog([toMain = toMain()](const std::string& line) {
        toMain([line](App& app) { app.note(line); });
    });
    // Not fatal: the page is loaded all the same, only without direct touch from this app.
    if (!directTouch_.start(webView_)) {
        note("Direct touch port unavailable: another receiver is running");
    }
    webView_->load(pageURL);
    positionTouch();
    displayWindow_->makeKeyAndFront();
    webView_->focus();
    setScreenStatus("Touch screen: loading Sample panel\u2026");
}

void App::pageLoaded() {
    if (!webView_) {
        return;
    }
    const TouchPage::Size size = webView_->size();
    setScreenStatus("Touch screen: Sample panel loaded \u00B7 (" + decimalText(size.width) + ", " +
                    decimalText(size.height) + ")");
    note(screenStatus_);
    if (std::exchange(pageRetry_, PageRetry::none) == PageRetry::reloading) {
        note("Touch page reloaded");
    }
}

void App::pageFailed(const std::string& description) {
    setScreenStatus("Touch screen failed: " + description);
    note(screenStatus_);
    retryPageLater();
}

// A failed page stays as it is unless the user asked for it to come back by itself: the emulator
// may have gone away between its probe and the page's load, or the renderer may have died under a
// page that would still load. It is loaded again only while the emulator's page answers, so a
// stopped emulator is not hammered with loads that can only fail.
void App::retryPageLater() {
    if (!webView_ || pageRetry_ == PageRetry::waiting || !seams_.reloadPage()) {
        return;
    }
    pageRetry_ = PageRetry::waiting;
    pageSilenceNoted_ = false;
    note("Touch page failed; reloading in " + std::to_string(pageRetryInterval.count()) + " s");
    checkPageLater(generation_);
}

void App::checkPageLater(std::int64_t generation) {
    seams_.main->postAfter(pageRetryInterval, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
            self->checkPageForRetry(generation);
        }
    });
}

void App::checkPageForRetry(std::int64_t generation) {
    if (generation != generation_ || pageRetry_ != PageRetry::waiting) {
        return;
    }
    if (!seams_.reloadPage()) {
        pageRetry_ = PageRetry::none; // unticked meanwhile
        return;
    }
    seams_.httpGet(
        pageURL, pollTimeout, [toMain = toMain(), generation](std::optional<int> status) {
            toMain([generation, status](App& app) { app.pageRetryAnswered(generation, status); });
        });
}

void App::pageRetryAnswered(std::int64_t generation, std::optional<int> status) {
    if (generation != generation_ || pageRetry_ != PageRetry::waiting || !webView_) {
        return;
    }
    if (status != 200) {
        if (!std::exchange(pageSilenceNoted_, true)) {
            note("Touch page not answering; reloading once it answers");
        }
        checkPageLater(generation);
        return;
    }
    pageRetry_ = PageRetry::reloading;
    note("Touch page reloading");
    webView_->load(pageURL);
}

// Takes the same path as a failed load, so both appear in the screen status and the log in the
// same form.
void App::pageProcessStopped() {
    pageFailed(pageProcessStoppedText);
}

void App::scriptMessage(std::string_view name, std::string_view bodyJSON) {
    // Messages under other names are ignored, and a body that yields no line is dropped without a
    // trace.
    if (name != diagnosticsMessage) {
        return;
    }
    if (auto line = audioDiagnosticsLine(bodyJSON)) {
        note(*line);
    }
}

void App::openChrome(const Display& touch) {
    // By now the bridge is running, and a missing or failing Chrome does not stop it; the problem
    // is only reported.
    const auto program = seams_.findChrome();
    if (!program) {
        report(ChromeMode::notFound);
        return;
    }
    const auto displays = seams_.displays();
    ProcessSpec spec{{*program}, std::nullopt};
    // If no displays are listed, the Touch frame stands in for the primary one, which makes the
    // vertical window position 0.
    for (std::string& argument :
         ChromeMode::arguments(config_.temporaryDirectory, config_.processID, touch.frame,
                               displays.empty() ? touch.frame : displays.front().frame)) {
        spec.argv.push_back(std::move(argument));
    }
    // The empty exit callback means the App is not told when Chrome ends; stop() asks isRunning()
    // instead.
    auto process = seams_.makeProcess(spec, {});
    if (auto launched = process->launch(); !launched) {
        report("Chrome: " + launched.error());
        return;
    }
    // Stored only after a successful launch, so stop() never has to deal with a process that did
    // not start.
    chromeProcess_ = process;
    setScreenStatus(ChromeMode::running);
    note(ChromeMode::running);
}

} // namespace ostrel
