#pragma once

#include "app/App.h"
#include "app/AppLog.h"
#include "app/qt/AppSettings.h"
#include "app/qt/AppVirtualTouch.h"
#include "app/qt/LearnWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MappingWindow.h"
#include "app/qt/QuitSignals.h"
#include "app/qt/TaskQueues.h"
#include "audio/AudioOutput.h"
#include "audio/NativeAudio.h"
#include "audio/SystemAudioOutput.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// The desktop app on Qt: the App with every seam made real (the event loop, a background queue,
// child processes, HTTP, the screens, the windows and the web view, the settings file, the log)
// and the main window whose controls drive it. Main thread only; a QApplication must exist.
class DesktopApp {
public:
    struct Options {
        // The terminal is replaced by the "terminal" setting when that names one.
        App::Config config;
        std::string settingsPath;
        // The device native audio plays through; when empty, the system's output the settings
        // "audioOutput" and "jackConnect" choose.
        std::function<std::unique_ptr<AudioOutput>()> audioOutput;
        // With a virtual Touch, its display area is one more display, the Touch display the
        // page goes to.
        std::shared_ptr<AppVirtualTouch> virtualTouch;
    };

    explicit DesktopApp(Options options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Shows the main window, follows display changes, then lets the App log the displays and
    // start. A quit the App allows ends the event loop. From then on SIGTERM, SIGINT, SIGHUP and
    // the end of the desktop session run the same quit, for at most quitLimit.
    void launch();

    static constexpr std::chrono::seconds quitLimit{30};

    App& app() { return *app_; }
    MainWindow& mainWindow() { return *window_; }

private:
    AppSeams seams();
    // The screens, with the virtual Touch's display after the primary while its window is shown.
    std::vector<Display> displays() const;
    // Below the virtual Touch rather than over it, where its screen has room.
    void placeUnderVirtualTouch();
    void watchScreens();
    void soundSettings();
    // Opens the learn window, listening.
    void learnControls();
    // Opens the mapping window on the mapping in use.
    void editMapping();
    // The mappings that came with this root (read-only when installed) and the user's own.
    MappingFolder mappingFolder() const;
    // The mapping in use: the "mapping" setting's file, the user's where there is one.
    std::string mappingPath() const;
    void bufferChanged(std::int64_t frames);
    // The output chosen in the window: stored, and taken up by native audio if it plays.
    void outputChanged(const std::string& name);
    // A quit nobody can answer (a signal, the session's end): logged, and the event loop ends
    // whether or not the emulator saved, at the latest after quitLimit.
    void quitUnasked(const std::string& reason);

    Options options_;
    AppSettings settings_;
    const AppLog log_;
    const std::string directTouchName_;
    std::shared_ptr<MainThreadQueue> main_;
    std::shared_ptr<BackgroundQueue> background_;
    QNetworkAccessManager network_;
    // The receiver of the screens' signals, so they end with this object.
    QObject screenWatch_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<LearnWindow> learn_;
    std::unique_ptr<MappingWindow> mapping_;
    // The running bridge, for the mapping window: its saves and choices are taken up by it.
    std::weak_ptr<BridgeRunner> runner_;
    // Whether the bridge's Touch packets go to the mapping window, which turns it off once it is
    // found closed.
    std::shared_ptr<std::atomic<bool>> findingControls_ =
        std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QuitSignals> quitSignals_;
    QTimer quitDeadline_;
    bool quittingUnasked_ = false;
    // The running native audio, for buffer changes while it plays.
    std::weak_ptr<NativeAudio> audio_;
    // The output native audio plays into, when it is the system's: it lives as long as audio_
    // does, so it is only used while audio_ can be locked.
    SystemAudioOutput* systemOutput_ = nullptr;
    // Declared last: it goes first, with the windows and processes it holds.
    std::shared_ptr<App> app_;
};

} // namespace ostrel
