#pragma once

#include "app/AppSeams.h"
#include "app/DirectTouchReceiver.h"
#include "app/RootResolution.h"
#include "config/EmulatorAddress.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ostrel {

// The desktop app's whole run: finds the emulator, starts it in a terminal when it is not
// running, waits for its page, starts the bridge, native audio and the page on the Touch display,
// and on Stop or Quit tears all of it down in order and asks the emulator to save and stop. A
// plain state machine on the main thread; every platform service is a seam (AppSeams), so the
// windowing layer only forwards events in and carries out what the seams are asked.
//
// Continuations carry the `generation` they were started under; stop() moves it on, so work of
// an earlier start finds a different value and does nothing.
class App : public std::enable_shared_from_this<App> {
public:
    struct Config {
        ResolvedRoot root;
        std::string home;
        // The terminal program, run as <terminal> -e ./run-lab.command in <root>/scripts.
        std::string terminal = "x-terminal-emulator";
        // Starts a program in a session of its own and exits 0 once it runs, so ending the
        // launcher never ends the terminal (nor the emulator in it before it has saved).
        std::string detachedLauncher;
        std::string temporaryDirectory;
        pid_t processID = 0;
    };

    // The page asked to leave its audio to the app, which plays it natively.
    static inline const std::string pageURL = emulator::pageURL() + "?audio=native";
    static constexpr std::chrono::seconds pageWait{180};
    static constexpr std::chrono::seconds pollInterval{1};
    static constexpr std::chrono::seconds pollTimeout{2};
    // With "Reload the Touch page when it fails" ticked, how often a failed page is tried again
    // while the emulator's page answers.
    static constexpr std::chrono::seconds pageRetryInterval{2};
    // How often the sound line looks at native audio while it plays.
    static constexpr std::chrono::seconds soundInterval{1};
    static constexpr const char* stopped = "Stopped";
    static constexpr const char* diagnosticsMessage = "audioDiagnostics";

    static std::shared_ptr<App> create(Config config, AppSeams seams);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle (main thread).
    void start();
    void stop();
    // The user asked to quit: the answer goes to replyToQuit once the emulator has been asked to
    // save and stop, allowing the quit only when it did.
    void requestQuit();
    // After the main window is up: logs the displays and starts when the repository was found and
    // nothing else owns the Touch.
    void launched();

    // The Touch display.
    std::optional<Display> screen() const;
    void makeTouchWindow();
    void positionTouch();
    void showTouch();
    void displaysChanged() { positionTouch(); }

    // Page events from the windowing layer.
    void pageLoaded();
    void pageFailed(const std::string& description);
    void pageProcessStopped();
    void scriptMessage(std::string_view name, std::string_view bodyJSON);

    void note(const std::string& text) const { seams_.note(text); }

    // The texts of the two status lines, as last set.
    const std::string& status() const { return status_; }
    const std::string& screenStatus() const { return screenStatus_; }
    bool isStarting() const { return starting_; }
    bool isStopping() const { return stopping_; }
    bool isRunning() const { return bridge_ != nullptr; }
    std::int64_t generation() const { return generation_; }
    DirectTouchReceiver& directTouch() { return directTouch_; }

    // Checks the root resolution on real folders under `temporaryDirectory`; prints its pass line
    // to `out`, or what failed to `out` and answers false.
    static bool selfTest(std::ostream& out, const std::string& temporaryDirectory, pid_t processID);

private:
    App(Config config, AppSeams seams);

    void setStatus(const std::string& text);
    void setScreenStatus(const std::string& text);
    void setSoundStatus(const std::string& text);
    // Shows what native audio does, until the start it belongs to has ended.
    void followSound(std::int64_t generation);
    void report(const std::string& text);
    void fail(const std::string& text);
    std::string notFoundText() const;

    void probed(std::int64_t generation, bool alreadyUp);
    void launchTerminal(std::int64_t generation);
    void waitForPage(std::int64_t generation, std::chrono::steady_clock::time_point deadline);
    void pageAnswered(std::int64_t generation, std::chrono::steady_clock::time_point deadline,
                      std::optional<int> status);
    void startBridge();
    void bridgeState(std::int64_t generation, BridgeRunner::State state);
    void bridgeLog(const std::string& line);
    void loadTouchPage();
    void retryPageLater();
    void checkPageLater(std::int64_t generation);
    void checkPageForRetry(std::int64_t generation);
    void pageRetryAnswered(std::int64_t generation, std::optional<int> status);
    void openChrome(const Display& touch);
    void saveAndStopped(const std::string& result);

    // Posts work to the main queue that does nothing once the App is gone. Usable from any
    // thread: it holds only the queue and a weak reference.
    struct ToMain {
        std::shared_ptr<TaskQueue> queue;
        std::weak_ptr<App> app;
        void operator()(std::function<void(App&)> work) const;
    };
    ToMain toMain() { return ToMain{seams_.main, weak_from_this()}; }

    const Config config_;
    const AppSeams seams_;
    std::string status_ = "Stopped";
    std::string screenStatus_ = "Touch screen: stopped";
    std::unique_ptr<TouchWindow> displayWindow_;
    std::shared_ptr<TouchPage> webView_;
    DirectTouchReceiver directTouch_;
    std::shared_ptr<AppBridge> bridge_;
    std::shared_ptr<AppNativeAudio> nativeAudio_;
    std::shared_ptr<AppProcess> chromeProcess_;
    std::shared_ptr<AppProcess> terminalLauncher_;
    std::int64_t generation_ = 0;
    bool starting_ = false;
    bool stopping_ = false;
    bool terminationPending_ = false;

    // Bringing a failed page back: `waiting` until the emulator's page answers (checked every
    // pageRetryInterval), then `reloading` until the page has loaded or failed again.
    enum class PageRetry { none, waiting, reloading };
    PageRetry pageRetry_ = PageRetry::none;
    // "not answering" is logged once for each stretch of unanswered checks.
    bool pageSilenceNoted_ = false;
};

} // namespace ostrel
