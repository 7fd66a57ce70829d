// ostrel: the desktop app. `ostrel --self-test` (anywhere among the arguments) checks the app's
// pure parts and exits, opening no window, port, device or socket; otherwise the controller
// window opens and the app starts the emulator, the bridge and the Touch page. With
// `--virtual-touch` a window standing for the MPC Touch is played in its place.
#include "app/DetachedLaunch.h"
#include "app/SelfTestMode.h"
#include "app/qt/AppVirtualTouch.h"
#include "app/qt/DesktopApp.h"
#include "audio/NativeAudio.h"
#include "platform/Settings.h"
#include "platform/UserPaths.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

std::string temporaryDirectory() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    return (error ? std::string("/tmp") : folder.string()) + "/";
}

} // namespace

int main(int argc, char** argv) {
    if (ostrel::SelfTestMode::requested(std::span<char* const>(argv, argc))) {
        return ostrel::SelfTestMode::run(std::cout, ostrel::NativeAudioCore::selfTest,
                                         temporaryDirectory(), ::getpid());
    }

    // The web engine's sandbox cannot run as root, and without it the page would never show:
    // as root it runs unsandboxed, and says so.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::cerr << "ostrel: running as root, so the page's web engine runs without its sandbox"
                  << std::endl;
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }

    // The web view shares its rendering contexts with the windows; Qt wants to know before it
    // starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Ostrel");
    // Lets a Wayland compositor find the desktop entry, and with it the icon and name.
    QGuiApplication::setDesktopFileName(OSTREL_APP_ID);
    // Closing the Touch window is no reason to end; the main window ends the app through its quit.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser arguments;
    arguments.setApplicationDescription("Plays an emulated MPC Sample from an MPC Touch.");
    arguments.addHelpOption();
    const QCommandLineOption virtualTouch(
        "virtual-touch", "Plays a virtual MPC Touch in a window of its own instead of the device.");
    arguments.addOption(virtualTouch);
    arguments.process(application);

    const std::string executable = QCoreApplication::applicationFilePath().toStdString();
    ostrel::DesktopApp::Options options;
    options.config.root = ostrel::RootResolution::resolveForProcess(executable, OSTREL_SOURCE_ROOT);
    options.config.home = ostrel::homeDirectory();
    options.config.detachedLauncher = ostrel::detachedLauncherBeside(executable);
    options.config.temporaryDirectory = temporaryDirectory();
    options.config.processID = ::getpid();
    options.settingsPath = ostrel::Settings::defaultPath();
    if (arguments.isSet(virtualTouch)) {
        auto touch = ostrel::AppVirtualTouch::create(options.config.root.path);
        if (!touch) {
            std::cerr << "ostrel: " << touch.error() << std::endl;
            return 1;
        }
        options.virtualTouch = std::move(*touch);
    }

    ostrel::DesktopApp app(std::move(options));
    app.launch();
    return QApplication::exec();
}
