// ostrel: the desktop app. `ostrel --self-test` (anywhere among the arguments) checks the app's
// pure parts and exits, opening no window, port, device or socket; otherwise the controller
// window opens and the app starts the emulator, the bridge and the Touch page. With
// `--virtual-touch` a window standing for the MPC Touch is played in its place. The command line
// is read before Qt starts, so that --help, --version and a usage error answer without a display.
#include "app/AppLog.h"
#include "app/DetachedLaunch.h"
#include "app/SelfTestMode.h"
#include "app/qt/AppVirtualTouch.h"
#include "app/qt/DesktopApp.h"
#include "app/qt/QtMessages.h"
#include "audio/NativeAudio.h"
#include "platform/CommandLine.h"
#include "platform/Settings.h"
#include "platform/UserPaths.h"

#include <boost/program_options/options_description.hpp>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace po = boost::program_options;

namespace {

std::string temporaryDirectory() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    return (error ? std::string("/tmp") : folder.string()) + "/";
}

// The running program, links resolved: its folder holds ostrel-detach, and in a build inside the
// repository it locates the repository.
std::string executablePath(const char* argument0) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argument0, error).string() : path.string();
}

} // namespace

int main(int argc, char** argv) {
    if (ostrel::SelfTestMode::requested(std::span<char* const>(argv, argc))) {
        return ostrel::SelfTestMode::run(std::cout, ostrel::NativeAudioCore::selfTest,
                                         temporaryDirectory(), ::getpid());
    }

    po::options_description described(
        "Usage: ostrel [--virtual-touch]\n"
        "Plays an emulated MPC Sample from an MPC Touch: starts the emulator when it is not "
        "running, shows its page on the Touch's display, and starts the bridge and native audio. "
        "Its log is app.log (out/ in the repository; installed, $XDG_STATE_HOME/ostrel/).\n\n"
        "Options");
    described.add_options()(
        "virtual-touch", "play a virtual MPC Touch in a window of its own instead of the device")(
        "self-test", "check the app's own parts, opening no window, port or device, and exit");
    po::variables_map values;
    if (auto exitStatus = ostrel::parseCommandLine(argc, argv, "ostrel", described, values)) {
        return *exitStatus;
    }

    const std::string executable = executablePath(argv[0]);
    auto root = ostrel::RootResolution::resolveForProcess(executable, OSTREL_SOURCE_ROOT);
    if (!root) {
        std::cerr << "ostrel: " << root.error() << std::endl;
        return 1;
    }

    // The web engine's sandbox cannot run as root, and without it the page would never show:
    // as root it runs unsandboxed, and says so.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::cerr << "ostrel: running as root, so the page's web engine runs without its sandbox"
                  << std::endl;
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }

    // Chromium inside the web engine logs its own errors (a GPU context it retries, and the like)
    // straight to standard error, past Qt's message handler; only a fatal one reaches the
    // terminal, unless the user sets the engine's flags for a closer look.
    if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3", 1);
    }
    // From before Qt starts until after it has ended, Qt's own messages go to the app's log.
    const ostrel::AppLog qtLog(ostrel::AppLog::folderFor(*root), root->found);
    const auto qtMessages =
        ostrel::QtMessages::routeTo([&qtLog](const std::string& line) { qtLog.note(line); });

    // The web view shares its rendering contexts with the windows; Qt wants to know before it
    // starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    // The name Qt files its own data and cache under (the web engine's among them): our lowercase
    // ostrel/ folders of the XDG layout. Windows show the display name.
    QApplication::setApplicationName("ostrel");
    QApplication::setApplicationDisplayName("Ostrel");
    // Lets a Wayland compositor find the desktop entry, and with it the icon and name.
    QGuiApplication::setDesktopFileName(OSTREL_APP_ID);
    // Closing the Touch window is no reason to end; the main window ends the app through its quit.
    QApplication::setQuitOnLastWindowClosed(false);

    ostrel::DesktopApp::Options options;
    options.config.root = *root;
    options.config.home = ostrel::homeDirectory();
    options.config.detachedLauncher = ostrel::detachedLauncherBeside(executable);
    options.config.temporaryDirectory = temporaryDirectory();
    options.config.processID = ::getpid();
    options.settingsPath = ostrel::Settings::defaultPath();
    if (values.count("virtual-touch") != 0) {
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
