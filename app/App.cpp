/*
 * Runs one session of the emulator from start to stop as a chain of callbacks, each of which
 * returns to the main queue before it touches the App. start() probes the ports in the background,
 * probed() opens a terminal when nothing answers, waitForPage() and pageAnswered() poll until the
 * page gives 200, and startBridge() brings up the bridge and then sound with the Touch page, or
 * Chrome. starting_, stopping_ and bridge_ decide whether a start is accepted, while generation_
 * lets late callbacks see that they are out of date. stop() takes the parts down and leaves the
 * save to the background queue; saveAndStopped() then ends the session and answers a pending quit.
 */
#include "app/App.h"

#include "app/ChromeMode.h"
#include "app/DisplayChoice.h"
#include "app/SoundLine.h"

namespace ostrel {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

} // namespace

// The weak pointer is locked when the work runs, not when it is posted, so a callback held by a
// process or a request does not keep the App alive. The locked pointer then holds it until the
// work returns.
void App::ToMain::operator()(std::function<void(App&)> work) const {
    queue->post([app = app, work = std::move(work)] {
        if (auto self = app.lock()) {
            work(*self);
        }
    });
}

// The private constructor is out of reach of std::make_shared, hence the plain new. Shared
// ownership has to exist before start(): without it weak_from_this() is empty and everything sent
// through toMain() would be dropped.
std::shared_ptr<App> App::create(Config config, AppSeams seams) {
    return std::shared_ptr<App>(new App(std::move(config), std::move(seams)));
}

// directTouch_ reads the member seams_, as the parameter has been moved from by then. This depends
// on seams_ being declared before directTouch_ in the class.
App::App(Config config, AppSeams seams)
    : config_(std::move(config)), seams_(std::move(seams)),
      directTouch_(seams_.openDirectTouchPort, seams_.displays) {}

void App::setStatus(const std::string& text) {
    status_ = text;
    seams_.setStatus(text);
}

void App::setSoundStatus(const std::string& text) {
    // This seam may be left unset; calling an empty std::function would throw.
    if (seams_.setSoundStatus) {
        seams_.setSoundStatus(text);
    }
}

// Each run shows the status and books the next one, so the chain ends by itself once either check
// fails. If a start ran as generation 1, a stop makes it 2 and the next start 3, so a leftover run
// carrying 1 ends and two chains never update the line together.
void App::followSound(std::int64_t generation) {
    if (generation != generation_ || !nativeAudio_) {
        return;
    }
    setSoundStatus(soundLine(nativeAudio_->status()));
    seams_.main->postAfter(soundInterval, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
            self->followSound(generation);
        }
    });
}

void App::setScreenStatus(const std::string& text) {
    screenStatus_ = text;
    seams_.setScreenStatus(text);
}

void App::report(const std::string& text) {
    setStatus(text);
    note(text);
}

// Clearing starting_ lets the user try again. generation_ stays as it is, so callbacks of the
// failed attempt still match it and are turned away by their check of starting_.
void App::fail(const std::string& text) {
    starting_ = false;
    report(text);
}

std::string App::notFoundText() const {
    return "Emulator folder not found. Expected " +
           abbreviatedPath(config_.root.path, config_.home) + RootResolution::marker;
}

void App::launched() {
    note(displaysLine(seams_.displays()));
    if (!config_.root.found) {
        starting_ = false;
        report(notFoundText());
        return;
    }
    if (auto conflicts = seams_.ownerConflicts(); !conflicts.empty()) {
        setStatus("Quit first: " + joined(conflicts));
        return;
    }
    // start() repeats the checks above, since the displays and the running programs may have
    // changed by the time the posted work runs.
    toMain()([](App& app) { app.start(); });
}

void App::start() {
    // bridge_ stays set for as long as a session runs, so a second start is ignored until stop()
    // has cleared it and the save has finished.
    if (starting_ || stopping_ || bridge_) {
        return;
    }
    if (!config_.root.found) {
        fail(notFoundText());
        return;
    }
    if (auto conflicts = seams_.ownerConflicts(); !conflicts.empty()) {
        fail("Quit first: " + joined(conflicts));
        return;
    }
    if (!screen()) {
        fail("MPC Touch display not found.");
        return;
    }
    if (!seams_.useChrome()) {
        makeTouchWindow();
    }
    starting_ = true;
    // Raised here as well as in stop(), because an attempt that ended in fail() never went through
    // stop() and its late callbacks must not act on this one.
    const std::int64_t generation = ++generation_;
    setStatus("Waiting for the MPC Sample\u2026");

    // The emulator counts as up only when both its page port and its control port answer.
    seams_.background->post([portOpen = seams_.portOpen, toMain = toMain(), generation] {
        auto page = portOpen(emulator::pagePort);
        std::expected<bool, std::string> up = page;
        // The control port is asked only when the page port accepts. A closed page port gives
        // false, and an error from either probe ends up in `up`.
        if (page && *page) {
            up = portOpen(emulator::controlPort);
        }
        if (!up) {
            // A probe that cannot run at all fails whatever start is current.
            toMain([error = up.error()](App& app) { app.fail("Cannot check Sample: " + error); });
            return;
        }
        toMain([generation, alreadyUp = *up](App& app) { app.probed(generation, alreadyUp); });
    });
}

void App::probed(std::int64_t generation, bool alreadyUp) {
    if (generation != generation_ || !starting_) {
        return;
    }
    if (!alreadyUp) {
        launchTerminal(generation);
    }
    // The deadline is fixed once and handed from poll to poll, so retries do not extend it.
    // Polling begins without waiting for the terminal to open.
    waitForPage(generation, seams_.now() + pageWait);
}

void App::launchTerminal(std::int64_t generation) {
    // The script is named from its own folder: Debian's terminal wrappers hand "-e" on as one
    // string that the terminal splits at blanks, so a root path with a space or a quote in it
    // would not survive, and no quoting suits every terminal.
    const ProcessSpec spec{{config_.detachedLauncher, config_.terminal, "-e", "./run-lab.command"},
                           config_.root.path + "/scripts"};
    auto launcher = seams_.makeProcess(spec, [toMain = toMain(), generation](int status) {
        if (status == 0) {
            return;
        }
        toMain([generation](App& app) {
            // A nonzero exit counts only while this start is still waiting; once the page has
            // answered, it no longer matters how the launcher ended.
            if (app.generation_ == generation && app.starting_) {
                app.fail("The terminal " + app.config_.terminal +
                         " failed to start. See scripts/run-lab.command.");
            }
        });
    });
    terminalLauncher_ = launcher;
    // The work holds its own reference to the launcher, as stop() may reset terminalLauncher_
    // before it runs.
    seams_.background->post([launcher, toMain = toMain(), generation] {
        if (auto launched = launcher->launch(); !launched) {
            toMain([generation, error = launched.error()](App& app) {
                if (app.generation_ == generation) {
                    app.fail("Cannot open the terminal " + app.config_.terminal + ": " + error);
                }
            });
        }
    });
}

void App::waitForPage(std::int64_t generation, std::chrono::steady_clock::time_point deadline) {
    seams_.httpGet(pageURL, pollTimeout,
                   [toMain = toMain(), generation, deadline](std::optional<int> status) {
                       toMain([generation, deadline, status](App& app) {
                           app.pageAnswered(generation, deadline, status);
                       });
                   });
}

// No response and any code other than 200 both mean "not ready yet". The deadline is looked at
// only after an answer, so the wait can overrun a little: a check at 179 s still books a request
// for 180 s, which may take its 2 s time-out before the start fails.
void App::pageAnswered(std::int64_t generation, std::chrono::steady_clock::time_point deadline,
                       std::optional<int> status) {
    if (generation != generation_ || !starting_) {
        return;
    }
    if (status == 200) {
        startBridge();
    } else if (seams_.now() < deadline) {
        // The next request is only issued from here; it does not block the main thread.
        seams_.main->postAfter(pollInterval, [weak = weak_from_this(), generation, deadline] {
            if (auto self = weak.lock()) {
                self->waitForPage(generation, deadline);
            }
        });
    } else {
        fail("Timed out waiting for /touch. Check the terminal window.");
    }
}

void App::startBridge() {
    // Looked up again because the display may have been unplugged during the wait.
    const auto display = screen();
    if (!display) {
        fail("MPC Touch display not found.");
        return;
    }
    BridgeOptions options;
    options.serverURL = emulator::bridgeURL();
    options.rootPath = config_.root.path;
    options.verbose = false;
    options.lights = true;
    const std::int64_t generation = generation_;
    auto bridge = seams_.makeBridge(
        options,
        [toMain = toMain()](const std::string& line) {
            toMain([line](App& app) { app.bridgeLog(line); });
        },
        [toMain = toMain(), generation](BridgeRunner::State state) {
            toMain([generation, state](App& app) { app.bridgeState(generation, state); });
        });
    // The bridge comes first and is kept only once it has started, so a failure here leaves no
    // audio or page to undo.
    if (auto started = bridge->start(); !started) {
        fail("Bridge: " + started.error().description());
        return;
    }
    bridge_ = bridge;

    const bool chrome = seams_.useChrome();
    if (!chrome) {
        auto audio = seams_.makeNativeAudio([toMain = toMain()](const std::string& line) {
            toMain([line](App& app) { app.note(line); });
        });
        // A machine without a working output (no sound server, a device held by another
        // program) still gets its page and its bridge; the next Start tries the device again.
        if (auto started = audio->start(); !started) {
            report("Native audio failed: " + started.error());
            setSoundStatus(soundNoDevice);
        } else {
            // Stored only after a successful start; otherwise it stays null, and followSound() and
            // stop() pass over it.
            nativeAudio_ = audio;
            followSound(generation_);
        }
    } else {
        setSoundStatus(soundOffForChrome);
    }
    // The start is over from here. If the page or Chrome cannot be opened, that is only reported:
    // the bridge keeps running and isRunning() stays true until stop().
    starting_ = false;
    if (chrome) {
        openChrome(*display);
    } else {
        loadTouchPage();
    }
}

void App::bridgeLog(const std::string& line) {
    note(line);
    if (line.find("failed") != std::string::npos) {
        setScreenStatus("Controller output error: " + line);
    }
    // Whoever just saved a configuration file looks here for whether it took.
    static const std::string reloadError = BridgeError::config("").description();
    if (line == BridgeSession::mappingReloaded || line.starts_with(reloadError)) {
        setStatus(line);
    }
}

void App::bridgeState(std::int64_t generation, BridgeRunner::State state) {
    // A runner that has been stopped is no longer this app's bridge: its last changes would
    // overwrite the stop's own status.
    if (generation != generation_) {
        return;
    }
    setStatus(std::string("Bridge: ") + (state.socketConnected ? "connected" : "offline") +
              " \u00B7 Touch: " + (state.touchConnected ? "connected" : "waiting"));
}

void App::stop() {
    if (stopping_) {
        return;
    }
    // Moved on before anything is torn down, so state changes the bridge posts while stopping are
    // ignored when they reach the main queue.
    ++generation_;
    starting_ = false;
    stopping_ = true;
    if (terminalLauncher_ && terminalLauncher_->isRunning()) {
        terminalLauncher_->terminate();
    }
    terminalLauncher_.reset();
    if (webView_) {
        webView_->removeDiagnosticsHandler();
    }
    // The receiver was started with webView_, so it is stopped before the page is released.
    directTouch_.stop();
    if (nativeAudio_) {
        nativeAudio_->stop();
        nativeAudio_.reset();
    }
    setSoundStatus(soundOff);
    if (bridge_) {
        bridge_->stop();
        bridge_.reset();
    }
    if (chromeProcess_ && chromeProcess_->isRunning()) {
        chromeProcess_->terminate();
    }
    chromeProcess_.reset();
    if (displayWindow_) {
        displayWindow_->close();
    }
    displayWindow_.reset();
    webView_.reset();
    pageRetry_ = PageRetry::none;
    setScreenStatus("Touch screen: stopped");
    setStatus("Saving and stopping\u2026");

    // Asks the emulator to save and stop, whoever started it; one that does not listen on its
    // control port is not running.
    seams_.background->post([portOpen = seams_.portOpen, runProcess = seams_.runProcess,
                             folder = config_.root.path + "/" + emulator::folder,
                             toMain = toMain()] {
        std::string result;
        if (auto listening = portOpen(emulator::controlPort); !listening) {
            result = "Stop failed: " + listening.error();
        } else if (!*listening) {
            result = stopped;
        } else if (auto status =
                       runProcess({{"/usr/bin/env", "python3", "lab.py", "stop"}, folder});
                   !status) {
            result = "Stop failed: " + status.error();
        } else {
            result = *status == 0 ? stopped
                                  : "Stop failed; check the terminal window and save manually.";
        }
        toMain([result](App& app) { app.saveAndStopped(result); });
    });
}

// The result text doubles as the verdict: only `stopped` allows a waiting quit, and any other text
// refuses it and leaves the app open for another try.
void App::saveAndStopped(const std::string& result) {
    stopping_ = false;
    setStatus(result);
    if (terminationPending_) {
        terminationPending_ = false;
        // A quit that ends the app regardless (a signal, the session's end) takes the status line
        // with it: the log keeps that the emulator may not have saved.
        if (result != stopped) {
            note(result);
        }
        seams_.replyToQuit(result == stopped);
    }
}

// The flag is set before stop() so that saveAndStopped() finds it. During a stop already under way
// it is enough to set it, and several requests then get a single answer.
void App::requestQuit() {
    terminationPending_ = true;
    if (!stopping_) {
        stop();
    }
}

} // namespace ostrel
