/*
 * Joins the Qt desktop to the App: it builds the main window, supplies the seams through which the
 * App reaches processes, network, audio, displays and windows, and opens the learn and mapping
 * windows. Control runs from window actions into the App, and from there back through the seams to
 * the window's status lines. The bridge runner and native audio are held weakly, so a change of
 * mapping, buffer or output is stored first and then applied directly if they still live.
 * Construction comes first, then launch(), which shows the window and starts the App.
 */
#include "app/qt/DesktopApp.h"

#include "app/ChromeMode.h"
#include "app/DirectTouchSocket.h"
#include "app/MappingFolder.h"
#include "app/PortProbe.h"
#include "app/RunnerBridge.h"
#include "app/qt/ChildAppProcess.h"
#include "app/qt/DesktopGeometry.h"
#include "app/qt/DeviceNativeAudio.h"
#include "app/qt/NotifiedTouchPort.h"
#include "app/qt/SoundSettings.h"
#include "app/qt/WidgetTouchWindow.h"
#include "audio/AudioOutputList.h"
#include "audio/NativeAudioCore.h"
#include "audio/SystemAudioOutput.h"
#include "platform/Settings.h"
#include "runtime/OwnerCheck.h"
#include "runtime/SessionCapture.h"
#include "virtualtouch/qt/VirtualTouchWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QSessionManager>

#include <cstdlib>
#include <filesystem>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Shown in the learn window when a bridge start ends its listening.
constexpr const char* bridgeTookTheTouch = "Stopped: the bridge started and has the Touch.";

// How long a port probe tries to connect.
constexpr auto probeTimeout = 1000ms;

std::string pathVariable() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

// A snapshot taken once, before the window exists; from then on the window reports changes through
// its actions. An empty stored output stands for none chosen.
MainWindow::Initial windowSettings(const AppSettings& settings) {
    MainWindow::Initial initial;
    initial.chrome = settings.chrome();
    initial.recordSessions = settings.recordSessions();
    initial.reloadConfiguration = settings.reloadConfiguration();
    initial.reloadPage = settings.reloadPage();
    for (const std::int64_t frames : NativeAudioCore::choices) {
        initial.bufferChoices.push_back({frames, NativeAudioCore::label(frames)});
    }
    initial.storedFrames = settings.audioTargetFrames();
    initial.defaultFrames = NativeAudioCore::defaultTarget;
    initial.storedOutput = settings.audioOutput().value_or("");
    return initial;
}

App::Config withTerminalSetting(App::Config config, const AppSettings& settings) {
    if (auto terminal = settings.terminal()) {
        config.terminal = *terminal;
    }
    return config;
}

} // namespace

// The order matters: the settings are open before the terminal setting and the window's first
// values are read from them, and the window exists before the App gets seams that write to it.
DesktopApp::DesktopApp(Options options)
    : options_(std::move(options)), settings_(options_.settingsPath),
      log_(AppLog::folderFor(options_.config.root), options_.config.root.found),
      directTouchName_(settings_.directTouchName().value_or(DirectTouchSocket::defaultName)),
      main_(std::make_shared<MainThreadQueue>()),
      background_(std::make_shared<BackgroundQueue>("ostrel.app")) {
    options_.config = withTerminalSetting(std::move(options_.config), settings_);
    // The emulator is on the loopback; a proxy from the environment must not stand between.
    network_.setProxy(QNetworkProxy::NoProxy);

    // The actions reach app_ through this when they run, not now; it is still empty until the end
    // of the constructor.
    MainWindow::Actions actions;
    actions.start = [this] {
        app_->start();
    };
    actions.showTouch = [this] {
        // A closed virtual Touch comes back with its display.
        if (options_.virtualTouch) {
            options_.virtualTouch->window().show();
            options_.virtualTouch->window().raise();
        }
        app_->showTouch();
    };
    actions.stop = [this] {
        app_->stop();
    };
    actions.soundSettings = [this] {
        soundSettings();
    };
    actions.learnControls = [this] {
        learnControls();
    };
    actions.editMapping = [this] {
        editMapping();
    };
    actions.quit = [this] {
        app_->requestQuit();
    };
    actions.chromeChanged = [this](bool on) {
        settings_.setChrome(on);
    };
    actions.recordSessionsChanged = [this](bool on) {
        settings_.setRecordSessions(on);
    };
    actions.reloadConfigurationChanged = [this](bool on) {
        settings_.setReloadConfiguration(on);
    };
    actions.reloadPageChanged = [this](bool on) {
        settings_.setReloadPage(on);
    };
    actions.bufferChanged = [this](std::int64_t frames) {
        bufferChanged(frames);
    };
    actions.listOutputs = [] {
        std::vector<MainWindow::OutputChoice> choices;
        for (const AudioOutputEntry& output : audioOutputs()) {
            choices.push_back(
                {output.name, output.description + (output.isDefault ? " (default)" : "")});
        }
        return choices;
    };
    actions.outputChanged = [this](const std::string& name) {
        outputChanged(name);
    };
    window_ = std::make_unique<MainWindow>(windowSettings(settings_), std::move(actions));

    app_ = App::create(options_.config, seams());
}

// The callback that watchScreens() gave the virtual Touch captures this app, so it is taken back
// before the members it uses are destroyed.
DesktopApp::~DesktopApp() {
    if (options_.virtualTouch) {
        options_.virtualTouch->setDisplayChanged({});
    }
}

AppSeams DesktopApp::seams() {
    AppSeams s;
    s.main = main_;
    s.background = background_;
    s.now = [] {
        return std::chrono::steady_clock::now();
    };
    s.portOpen = [](std::uint16_t port) {
        return probeLoopbackPort(port, probeTimeout);
    };
    s.httpGet = [this](const std::string& url, std::chrono::milliseconds timeout,
                       std::function<void(std::optional<int>)> done) {
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        // Qt aborts a request that moves no data for this long, and finished still fires then, so
        // done gets its call.
        request.setTransferTimeout(static_cast<int>(timeout.count()));
        QNetworkReply* reply = network_.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            // An HTTP error still counts as an answer, so a 404 arrives as 404; nothing is passed
            // when no status came, as on a refused connection. The reply is freed by deleteLater()
            // because it is still emitting this signal.
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            reply->deleteLater();
            done(code.isValid() ? std::optional<int>(code.toInt()) : std::nullopt);
        });
    };
    // The exit callback comes from the process's own watcher thread, not from the main thread.
    s.makeProcess = [](const ProcessSpec& spec, std::function<void(int)> onExit) {
        return std::make_shared<ChildAppProcess>(spec, std::move(onExit));
    };
    s.runProcess = runToEnd;
    s.setStatus = [this](const std::string& text) {
        window_->setStatus(text);
    };
    s.setScreenStatus = [this](const std::string& text) {
        window_->setScreenStatus(text);
    };
    s.setSoundStatus = [this](const std::string& text) {
        window_->setSoundStatus(text);
    };
    s.note = [this](const std::string& text) {
        log_.note(text);
    };
    s.ownerConflicts = [] {
        return OwnerCheck::check();
    };
    s.displays = [this] {
        return displays();
    };
    s.useChrome = [this] {
        return window_->useChrome();
    };
    s.reloadPage = [this] {
        return settings_.reloadPage();
    };
    // Runs at each bridge start and reads the settings afresh, so a changed recording or watching
    // choice counts from the next start. log is used several times here and may be moved away only
    // in the final call.
    s.makeBridge = [this](BridgeOptions options, AppSeams::Line log,
                          std::function<void(BridgeRunner::State)> onStateChange) {
        // A new file for every start, named by its time; the oldest go to make room for it.
        if (settings_.recordSessions()) {
            options.capturePath = SessionCapture::defaultPath();
            const std::string folder =
                std::filesystem::path(*options.capturePath).parent_path().string();
            for (const std::string& removed :
                 makeRoomForACapture(folder, settings_.captureKeeping())) {
                log("capture: removed the old capture " + removed);
            }
        }
        options.watch = settings_.reloadConfiguration();
        // Starting the bridge is what the user asked for last, so the learn window lets the
        // Touch go to it rather than have the bridge refuse.
        if (learn_) {
            learn_->stopListening(bridgeTookTheTouch);
        }
        if (options_.config.root.found) {
            options.mappingPath = mappingPath();
            const std::string playing =
                std::filesystem::path(*options.mappingPath).filename().string();
            // The name of the file pathFor() settled on is compared with the stored one; a
            // difference means a fallback is playing, and the log says so.
            if (const auto chosen = settings_.mapping(); chosen && *chosen != playing) {
                log("Mapping " + *chosen + " is not there: playing " + playing);
            }
        }
        return makeRunnerBridge(options, std::move(log), std::move(onStateChange),
                                [this](const std::shared_ptr<BridgeRunner>& runner) {
                                    // Kept weakly: the bridge owns the runner, so runner_ empties
                                    // once the bridge and any other owner let it go.
                                    runner_ = runner;
                                    // The flag is checked before anything is queued, so packets
                                    // nobody is looking for cost little. The mapping window is a
                                    // widget and belongs to the main thread, hence the post.
                                    runner->onTouchPacket =
                                        [main = std::weak_ptr<MainThreadQueue>(main_),
                                         finding = findingControls_,
                                         self = this](PortRole role, const Bytes& bytes) {
                                            auto queue = main.lock();
                                            if (!queue || !*finding) {
                                                return;
                                            }
                                            // The queue goes with this app and drops what is
                                            // pending then.
                                            queue->post([self, finding, role, bytes] {
                                                // The first packet after the mapping window was
                                                // closed or hidden clears the flag, and later ones
                                                // stop at the check above until editMapping() sets
                                                // it again.
                                                if (self->mapping_ && self->mapping_->isVisible()) {
                                                    self->mapping_->touchPacket(role, bytes);
                                                } else {
                                                    *finding = false;
                                                }
                                            });
                                        };
                                });
    };
    s.makeNativeAudio = [this](AppSeams::Line log) -> std::shared_ptr<AppNativeAudio> {
        NativeAudio::Options audioOptions;
        audioOptions.settingsPath = options_.settingsPath;
        std::unique_ptr<AudioOutput> output;
        // Cleared first, so that a supplied output never leaves a pointer to the previous system
        // output behind.
        systemOutput_ = nullptr;
        if (options_.audioOutput) {
            output = options_.audioOutput();
        } else {
            auto system = std::make_unique<SystemAudioOutput>(
                SystemAudioOutput::Choice::fromSettings(Settings::load(options_.settingsPath)));
            // Taken before ownership moves into the native audio. The pointer is good only while
            // that object lives, which is why outputChanged() locks audio_ before using it.
            systemOutput_ = system.get();
            output = std::move(system);
        }
        auto audio = NativeAudio::create(std::move(output), audioOptions);
        audio->log = std::move(log);
        audio_ = audio;
        return std::make_shared<DeviceNativeAudio>(std::move(audio));
    };
    s.makeTouchWindow = [this](const Display&) -> std::unique_ptr<TouchWindow> {
        // Held weakly, because the App owns the window and these events with it: a strong pointer
        // would keep both alive. An event arriving after the App has gone does nothing.
        std::weak_ptr<App> app = app_;
        PageEvents events;
        events.loaded = [app] {
            if (auto self = app.lock()) {
                self->pageLoaded();
            }
        };
        events.failed = [app](const std::string& description) {
            if (auto self = app.lock()) {
                self->pageFailed(description);
            }
        };
        events.processStopped = [app] {
            if (auto self = app.lock()) {
                self->pageProcessStopped();
            }
        };
        events.message = [app](const std::string& name, const std::string& body) {
            if (auto self = app.lock()) {
                self->scriptMessage(name, body);
            }
        };
        return std::make_unique<WidgetTouchWindow>(std::move(events),
                                                   [this] { return displays(); });
    };
    s.findChrome = [] {
        return ChromeMode::find(pathVariable());
    };
    s.openDirectTouchPort = [this](DirectTouchReceiver::Handler handler) {
        return openNotifiedTouchPort(directTouchName_, std::move(handler),
                                     [this](const std::string& text) { log_.note(text); });
    };
    // Three outcomes: allowed exits 0; refused exits 1 when the quit came from a signal or the
    // session's end; refused after the user's own request leaves the app running.
    s.replyToQuit = [this](bool allow) {
        // Ends the event loop directly: quit() would first ask the main window to close, and its
        // close box is what asks to quit. A quit nobody asked for in the window ends either way.
        if (allow) {
            QCoreApplication::exit(0);
        } else if (quittingUnasked_) {
            QCoreApplication::exit(1);
        }
    };
    return s;
}

// Screens {A, B} become {A, virtual, B}. With no screens there is no primary to stand behind, and
// begin() + 1 would be past the end, so the virtual display is left out.
std::vector<Display> DesktopApp::displays() const {
    std::vector<Display> list = screenDisplays();
    if (options_.virtualTouch && !list.empty()) {
        // Right after the primary: it is the Touch display even beside a real Touch's.
        if (auto display = options_.virtualTouch->display()) {
            list.insert(list.begin() + 1, std::move(*display));
        }
    }
    return list;
}

// The App's own launch comes last, so the window is up and screen changes and signals are already
// watched when its start-up runs.
void DesktopApp::launch() {
    if (options_.virtualTouch) {
        placeUnderVirtualTouch();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    watchScreens();
    quitSignals_ = std::make_unique<QuitSignals>([this](int signal) {
        quitUnasked(std::string("Quitting on ") + QuitSignals::name(signal));
    });
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, &screenWatch_,
        [this](QSessionManager&) { quitUnasked("Quitting: the desktop session ends"); });
    app_->launched();
}

// Several causes may arrive together, such as a signal during the session's end; only the first is
// noted and starts the deadline. The flag also tells replyToQuit() to end the app when the App
// refuses.
void DesktopApp::quitUnasked(const std::string& reason) {
    if (std::exchange(quittingUnasked_, true)) {
        return;
    }
    log_.note(reason);
    quitDeadline_.setSingleShot(true);
    QObject::connect(&quitDeadline_, &QTimer::timeout, [this] {
        log_.note("The quit did not finish within " + std::to_string(quitLimit.count()) +
                  " s; ending now");
        QCoreApplication::exit(1);
    });
    // Started before the request, so a quit that stalls while the event loop still runs ends with
    // status 1.
    quitDeadline_.start(quitLimit);
    app_->requestQuit();
}

// Moves the main window below the virtual Touch only when it fits there whole; otherwise it stays
// where it was. QRect's bottom() is the last row inside: a Touch window with top 100 and height
// 400 has bottom 499, which puts this window at 515.
void DesktopApp::placeUnderVirtualTouch() {
    constexpr int gap = 16;
    const QRect touch = options_.virtualTouch->window().frameGeometry();
    const QScreen* screen = options_.virtualTouch->window().screen();
    const QPoint place(touch.left(), touch.bottom() + gap);
    if (screen &&
        screen->availableGeometry().contains(QRect(place, window_->frameGeometry().size()))) {
        window_->move(place);
    }
}

void DesktopApp::watchScreens() {
    // From the event loop: a screen being removed may still be listed while its signal runs.
    auto changed = [this] {
        main_->post([app = std::weak_ptr<App>(app_)] {
            if (auto self = app.lock()) {
                self->displaysChanged();
            }
        });
    };
    auto watch = [this, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, &screenWatch_, changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    auto* application = qGuiApp;
    // A new screen gets its own geometry watch, as the loop above covered only those present at
    // the start.
    QObject::connect(application, &QGuiApplication::screenAdded, &screenWatch_,
                     [watch, changed](QScreen* screen) {
                         watch(screen);
                         changed();
                     });
    QObject::connect(application, &QGuiApplication::screenRemoved, &screenWatch_, changed);
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, &screenWatch_, changed);
    if (options_.virtualTouch) {
        options_.virtualTouch->setDisplayChanged(changed);
    }
}

void DesktopApp::soundSettings() {
    auto command = SoundSettings::find(pathVariable());
    if (!command) {
        app_->note(SoundSettings::notFound);
        return;
    }
    // Through the detached launcher: the settings program is not this app's child, and outlives
    // it.
    ProcessSpec spec{{options_.config.detachedLauncher}, std::nullopt};
    // The launcher is argv[0] and the settings program argv[1], which is the name the failure line
    // shows.
    spec.argv.insert(spec.argv.end(), command->begin(), command->end());
    // runToEnd() blocks until the launcher exits, so it runs on the background queue. The task
    // holds copies and a weak App instead of this, and so does not depend on this object still
    // being there.
    background_->post([spec, main = main_, app = std::weak_ptr<App>(app_)] {
        const auto status = runToEnd(spec);
        if (status && *status == 0) {
            return;
        }
        // A reason is added only when the launcher itself did not start; a non-zero status, such
        // as 127 for a program it could not start, gives the plain line.
        const std::string line = "Sound settings could not be opened: " + spec.argv[1] +
                                 (status ? "" : " (" + status.error() + ")");
        main->post([app, line] {
            if (auto self = app.lock()) {
                self->note(line);
            }
        });
    });
}

// Made on first use and kept, so later calls show the same window and listen again after a bridge
// start stopped it.
void DesktopApp::learnControls() {
    if (!learn_) {
        const ResolvedRoot& root = options_.config.root;
        learn_ =
            std::make_unique<LearnWindow>(root.found ? std::optional(root.path) : std::nullopt,
                                          [this](const std::string& line) { log_.note(line); });
    }
    learn_->show();
    learn_->raise();
    learn_->activateWindow();
    learn_->listen();
}

MappingFolder DesktopApp::mappingFolder() const {
    return MappingFolder::of(options_.config.root.path, options_.config.root.installed);
}

std::string DesktopApp::mappingPath() const {
    return mappingFolder().pathFor(settings_.mapping());
}

// The window is built once with the paths of that moment; its hooks look up the runner at each
// use, as bridges come and go. With no bridge running, a save or a choice counts from the next
// start.
void DesktopApp::editMapping() {
    if (!mapping_) {
        const std::string root = options_.config.root.path;
        RepoPaths paths;
        paths.root = root;
        paths.profile = root + "/" + RepoPaths::profileFile;
        paths.mapping = mappingPath();
        paths.controls = root + "/" + RepoPaths::controlsFile;
        MappingWindow::Hooks hooks;
        hooks.saved = [this](const std::string&) {
            // A watching bridge sees the save itself.
            if (auto runner = runner_.lock(); runner && !runner->options().watch) {
                runner->reload();
            }
        };
        hooks.chosen = [this](const std::string& name) {
            // Stored before mappingPath() is called, which would otherwise give the previous
            // choice's file.
            settings_.setMapping(name);
            if (auto runner = runner_.lock()) {
                runner->useMapping(mappingPath());
            }
        };
        mapping_ =
            std::make_unique<MappingWindow>(std::move(paths), mappingFolder(), std::move(hooks));
    }
    *findingControls_ = true;
    mapping_->show();
    mapping_->raise();
    mapping_->activateWindow();
}

void DesktopApp::outputChanged(const std::string& name) {
    // Written to the file first, because the choice is read back from that file just below.
    settings_.setAudioOutput(name);
    if (auto audio = audio_.lock(); audio && systemOutput_) {
        systemOutput_->choose(
            SystemAudioOutput::Choice::fromSettings(Settings::load(options_.settingsPath)));
    }
}

void DesktopApp::bufferChanged(std::int64_t frames) {
    // Stored for the next start; native audio that is already running also gets the new target at
    // once.
    settings_.setAudioTargetFrames(frames);
    if (auto audio = audio_.lock()) {
        audio->setTarget(frames);
    }
}

} // namespace ostrel
