/*
 * Stands in for the App's platform, so that tests can drive it step by step without real time,
 * processes, network, audio or windows. The harness gives the App callbacks that record what they
 * are asked, answer from fields a test can change, or build fakes that the harness also keeps for
 * inspection. Posted work waits on one shared timeline until a test calls settle or advances time,
 * so the state can be checked before and after it. Processes, bridges, audio, pages and windows
 * append to one event list, which shows the order of calls across them. Page requests stay open
 * until a test answers them.
 */
#pragma once

#include "app/App.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// One virtual timeline for the main and the background queue: work runs in the order it falls
// due, and time moves only when a test advances it.
class VirtualTime {
public:
    using Clock = std::chrono::steady_clock;

    Clock::time_point now() const { return now_; }

    // Work never runs here, even with no delay; it waits for runDue or advance. The multimap keeps
    // entries with equal times in the order they were added, so work posted first runs first.
    void schedule(Clock::duration delay, std::function<void()> work) {
        due_.emplace(now_ + delay, std::move(work));
    }

    // Runs everything due up to now, including what that work schedules for now.
    void runDue() {
        // The entry is moved out and erased before it runs, because the work may schedule more and
        // so change the map. Looking up begin() afresh each round picks up such additions.
        while (!due_.empty() && due_.begin()->first <= now_) {
            auto work = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            work();
        }
    }

    // Stops at each due time on the way, so that a delay asked for by running work counts from
    // when that work ran. With work that repeats every second, advancing 3 s runs it at 1, 2 and 3
    // s; a jump straight to the end would run it once.
    void advance(Clock::duration by) {
        const auto end = now_ + by;
        while (!due_.empty() && due_.begin()->first <= end) {
            // A negative delay gives a due time before now; max keeps the clock from going back to
            // it.
            now_ = std::max(now_, due_.begin()->first);
            runDue();
        }
        now_ = end;
        runDue();
    }

private:
    // Not zero, so a default time_point lies an hour in the past and never equals now.
    Clock::time_point now_{std::chrono::hours(1)};
    std::multimap<Clock::time_point, std::function<void()>> due_;
};

// Two of these share one VirtualTime, so main and background work interleave by due time on the
// test's own thread. The timeline is held by reference and must outlive the queue.
class VirtualQueue : public TaskQueue {
public:
    explicit VirtualQueue(VirtualTime& time) : time_(time) {}
    void post(Work work) override { time_.schedule({}, std::move(work)); }
    void postAfter(std::chrono::milliseconds delay, Work work) override {
        time_.schedule(delay, std::move(work));
    }

private:
    VirtualTime& time_;
};

// Everything the fakes are asked, in order, where the order matters to the rules.
using Events = std::vector<std::string>;

// Runs until the App terminates it or a test calls exit. The exit callback runs inside exit
// itself, so a test calls settle afterwards to run whatever it posted.
class FakeProcess : public AppProcess {
public:
    FakeProcess(ProcessSpec spec, std::function<void(int)> onExit, Events& events)
        : spec(std::move(spec)), onExit(std::move(onExit)), events_(events) {}

    std::expected<void, std::string> launch() override {
        if (launchError) {
            return std::unexpected(*launchError);
        }
        running = true;
        return {};
    }
    bool isRunning() override { return running; }
    // Does not call onExit; a test that wants a late exit calls exit itself. The first argv entry
    // names the event, so argv must not be empty.
    void terminate() override {
        events_.push_back("terminate " + spec.argv.front());
        running = false;
    }
    // The process ends by itself.
    void exit(int status) {
        running = false;
        if (onExit) {
            onExit(status);
        }
    }

    ProcessSpec spec;
    std::function<void(int)> onExit;
    std::optional<std::string> launchError;
    bool running = false;

private:
    Events& events_;
};

// The log and state callbacks are public, so a test plays the runner by calling them, even after
// stop.
class FakeBridge : public AppBridge {
public:
    FakeBridge(BridgeOptions options, AppSeams::Line log,
               std::function<void(BridgeRunner::State)> onStateChange, Events& events)
        : options(std::move(options)), log(std::move(log)), onStateChange(std::move(onStateChange)),
          events_(events) {}

    std::expected<void, BridgeError> start() override {
        events_.push_back("bridge start");
        return startResult;
    }
    void stop() override { events_.push_back("bridge stop"); }

    BridgeOptions options;
    AppSeams::Line log;
    std::function<void(BridgeRunner::State)> onStateChange;
    // Success by default; makeBridge overwrites it before the App gets the bridge.
    std::expected<void, BridgeError> startResult;

private:
    Events& events_;
};

// The start error is fixed at construction, so changing the harness's audioStartError reaches only
// audio made later. soundStatus can be changed at any time and shows at the next status call.
class FakeAudio : public AppNativeAudio {
public:
    FakeAudio(AppSeams::Line log, std::optional<std::string> startError, Events& events)
        : log(std::move(log)), startError_(std::move(startError)), events_(events) {}

    std::expected<void, std::string> start() override {
        events_.push_back("audio start");
        if (startError_) {
            return std::unexpected(*startError_);
        }
        return {};
    }
    void stop() override { events_.push_back("audio stop"); }
    AppSoundStatus status() override { return soundStatus; }

    AppSeams::Line log;
    // With these values the App's sound line reads playing, 512 frames (12 ms), PulseAudio null.
    AppSoundStatus soundStatus{true, false, true, 512, 12, 512, "PulseAudio null"};

private:
    std::optional<std::string> startError_;
    Events& events_;
};

// Records requests and answers no script by itself. The window that made the page keeps
// windowFrame in step with its own frame.
class FakePage : public TouchPage {
public:
    explicit FakePage(Events& events) : events_(events) {}

    void load(const std::string& url) override { events_.push_back("page load " + url); }
    void focus() override { events_.push_back("page focus"); }
    void evaluate(const std::string& script, ScriptDone done) override {
        events_.push_back("page evaluate " + script);
        // The callback is held and not called, so the script stays unfinished until a test answers
        // it.
        if (done) {
            pendingScripts.push_back(std::move(done));
        }
    }
    void removeDiagnosticsHandler() override { events_.push_back("page remove handler"); }
    Size size() override { return size_; }
    std::optional<Rect> visibleWindowFrame() override { return windowFrame; }

    Size size_{1280, 800};
    std::optional<Rect> windowFrame;
    std::vector<ScriptDone> pendingScripts;

private:
    Events& events_;
};

class FakeWindow : public TouchWindow {
public:
    FakeWindow(const Display& display, Events& events) : events_(events) {
        events_.push_back("window made on " + display.name);
    }

    // Placing the window also shows it. No event is noted, so placement does not appear in tests
    // that compare the event list exactly.
    void setFrame(const Rect& frame) override {
        frame_ = frame;
        visible_ = true;
        if (page) {
            page->windowFrame = frame;
        }
    }
    void orderOut() override {
        events_.push_back("window order out");
        visible_ = false;
        if (page) {
            page->windowFrame.reset();
        }
    }
    void makeKeyAndFront() override { events_.push_back("window front"); }
    bool isVisible() override { return visible_; }
    Rect frame() override { return frame_; }
    std::optional<std::string> displayName() override {
        // Taken from onDisplay and not from the Display given at construction, so a test can move
        // the window by setting that field.
        return visible_ ? std::optional<std::string>(onDisplay) : std::nullopt;
    }
    std::shared_ptr<TouchPage> showWebView() override {
        events_.push_back("window shows web view");
        // Each call makes a new page. It needs the frame copied because setFrame may have run
        // before there was a page to tell.
        page = std::make_shared<FakePage>(events_);
        page->windowFrame = frame_;
        return page;
    }
    void close() override { events_.push_back("window close"); }

    std::string onDisplay = "MPC Touch";
    std::shared_ptr<FakePage> page;

private:
    Events& events_;
    Rect frame_;
    bool visible_ = false;
};

// Counts itself in openPorts for as long as it exists, which shows whether the App has released
// it. The counter must outlive the port.
class FakePort : public DirectTouchPort {
public:
    FakePort(DirectTouchReceiver::Handler handler, int& open)
        : handler(std::move(handler)), open_(open) {
        ++open_;
    }
    ~FakePort() override { --open_; }
    DirectTouchReceiver::Handler handler;

private:
    int& open_;
};

// An App on fakes of every seam, on virtual time. The platform starts as a healthy one: the
// repository found, nothing owning the Touch, an MPC Touch display beside a primary one, the
// emulator not running, every process launching.
class AppHarness : public ::testing::Test {
protected:
    // The displays sit side by side: the Touch starts at x 1920, the primary's width, and 280 +
    // 800 = 1080 lines up the bottom edges.
    static inline const Display primary{"HDMI-1", {0, 0, 1920, 1080}};
    static inline const Display touch{"MPC Touch", {1920, 280, 1280, 800}};
    static constexpr const char* launcherProgram = "/opt/ostrel/ostrel-detach";

    VirtualTime time;
    Events events;
    std::vector<std::string> statuses;
    std::vector<std::string> screenStatuses;
    std::vector<std::string> soundStatuses;
    std::vector<std::string> notes;
    std::vector<std::string> conflicts;
    std::vector<Display> displays{primary, touch};
    bool chrome = false;
    bool reloadPage = false;
    std::optional<std::string> chromeProgram = "/usr/bin/chromium";
    // The emulator's page port and control port, both closed. Probing a port that is not in the
    // map makes at() throw.
    std::map<std::uint16_t, std::expected<bool, std::string>> ports{{8765, false}, {5554, false}};
    std::vector<std::uint16_t> probedPorts;
    std::deque<std::function<void(std::optional<int>)>> pendingGets;
    std::vector<std::string> requestedURLs;
    std::vector<std::shared_ptr<FakeProcess>> processes;
    std::optional<std::string> processLaunchError;
    std::vector<ProcessSpec> ranProcesses;
    std::expected<int, std::string> stopCommandResult = 0;
    std::vector<std::shared_ptr<FakeBridge>> bridges;
    std::expected<void, BridgeError> bridgeStartResult;
    std::vector<std::shared_ptr<FakeAudio>> audios;
    std::optional<std::string> audioStartError;
    // Once the App has dropped a window its pointer dangles, so count the entries then and do not
    // follow them.
    std::vector<FakeWindow*> windows; // owned by the App until it drops them
    bool portTaken = false;
    int openPorts = 0;
    std::vector<bool> quitAnswers;
    App::Config config{{"/home/user/Documents/Mervick/Ostrel", true},
                       "/home/user",
                       "x-terminal-emulator",
                       launcherProgram,
                       "/tmp/",
                       4242};
    // Declared last and so destroyed first, while the timeline, events and counters that the fakes
    // refer to still exist.
    std::shared_ptr<App> app;

    // The callbacks read the fields when they are called, so a test may change them with the App
    // already made. Start and launch errors are copied into a fake as it is built and do not reach
    // earlier ones.
    AppSeams seams() {
        AppSeams s;
        s.main = std::make_shared<VirtualQueue>(time);
        s.background = std::make_shared<VirtualQueue>(time);
        s.now = [this] {
            return time.now();
        };
        s.portOpen = [this](std::uint16_t port) {
            probedPorts.push_back(port);
            return ports.at(port);
        };
        s.httpGet = [this](const std::string& url, std::chrono::milliseconds timeout,
                           std::function<void(std::optional<int>)> done) {
            // A different timeout fails the test, but the request is still kept and can be
            // answered.
            EXPECT_EQ(timeout, std::chrono::seconds(2));
            requestedURLs.push_back(url);
            pendingGets.push_back(std::move(done));
        };
        s.makeProcess = [this](const ProcessSpec& spec, std::function<void(int)> onExit) {
            auto process = std::make_shared<FakeProcess>(spec, std::move(onExit), events);
            process->launchError = processLaunchError;
            processes.push_back(process);
            return process;
        };
        s.runProcess = [this](const ProcessSpec& spec) {
            ranProcesses.push_back(spec);
            return stopCommandResult;
        };
        s.setStatus = [this](const std::string& text) {
            statuses.push_back(text);
        };
        s.setScreenStatus = [this](const std::string& text) {
            screenStatuses.push_back(text);
        };
        s.setSoundStatus = [this](const std::string& text) {
            soundStatuses.push_back(text);
        };
        s.note = [this](const std::string& text) {
            notes.push_back(text);
        };
        s.ownerConflicts = [this] {
            return conflicts;
        };
        s.displays = [this] {
            return displays;
        };
        s.useChrome = [this] {
            return chrome;
        };
        s.reloadPage = [this] {
            return reloadPage;
        };
        s.makeBridge = [this](const BridgeOptions& options, AppSeams::Line log,
                              std::function<void(BridgeRunner::State)> onStateChange) {
            auto bridge = std::make_shared<FakeBridge>(options, std::move(log),
                                                       std::move(onStateChange), events);
            bridge->startResult = bridgeStartResult;
            bridges.push_back(bridge);
            return bridge;
        };
        s.makeNativeAudio = [this](AppSeams::Line log) {
            auto audio = std::make_shared<FakeAudio>(std::move(log), audioStartError, events);
            audios.push_back(audio);
            return audio;
        };
        s.makeTouchWindow = [this](const Display& display) {
            auto window = std::make_unique<FakeWindow>(display, events);
            windows.push_back(window.get());
            return window;
        };
        s.findChrome = [this] {
            return chromeProgram;
        };
        // The return type is spelled out because the branches return different types, nullptr and
        // a pointer to FakePort.
        s.openDirectTouchPort =
            [this](DirectTouchReceiver::Handler handler) -> std::unique_ptr<DirectTouchPort> {
            if (portTaken) {
                return nullptr;
            }
            return std::make_unique<FakePort>(std::move(handler), openPorts);
        };
        s.replyToQuit = [this](bool allow) {
            quitAnswers.push_back(allow);
        };
        return s;
    }

    // Tests that change config do so before this call. On a second call the new App is created
    // before the old one is let go, and the recorded lists carry over unless the test clears them.
    App& makeApp() {
        app = App::create(config, seams());
        return *app;
    }

    // Runs posted work without moving time, so a poll due in a second keeps waiting.
    void settle() { time.runDue(); }

    // Answers every page request issued so far.
    void answerPage(std::optional<int> status) {
        // Emptied before the callbacks run, because an answer may lead to a new request, which has
        // to stay for the next call.
        auto pending = std::move(pendingGets);
        pendingGets.clear();
        for (auto& done : pending) {
            done(status);
        }
        settle();
    }

    // A start with the emulator already up, through its page's answer.
    void startThroughPage() {
        // An App already made is kept, so a test can start the same one again after a failure or a
        // stop.
        if (!app) {
            makeApp();
        }
        ports = {{8765, true}, {5554, true}};
        app->start();
        settle();
        answerPage(200);
    }

    // A failed ASSERT returns from this helper only; the calling test goes on.
    void startRunning() {
        startThroughPage();
        ASSERT_TRUE(app->isRunning());
    }

    std::string lastStatus() const { return statuses.empty() ? "" : statuses.back(); }
    std::string lastScreenStatus() const {
        return screenStatuses.empty() ? "" : screenStatuses.back();
    }
    // Compares whole lines, so a part of a noted line does not match.
    bool noted(const std::string& line) const {
        return std::find(notes.begin(), notes.end(), line) != notes.end();
    }
};

} // namespace ostrel::testing
