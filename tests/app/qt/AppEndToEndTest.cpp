// The app end to end on the emulator's fixed ports, with the emulator stand-in, the virtual MIDI
// system and native audio on a clocked device: Start finds the emulator (or has the terminal
// setting start it), waits for its page, starts the bridge, shows the page on the Touch display,
// takes direct touches and diagnostics, and Quit ends the app only after the emulator has saved
// and stopped.
//
// OSTREL_APP_SCREENSHOTS=<folder> keeps the screenshots of the main window and the Touch window
// there.
#include "app/qt/LearnWindow.h"
#include "tests/app/TouchDatagram.h"
#include "tests/app/qt/AppOnStandIn.h"
#include "tests/emulator/EmulatorProcess.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>

#include <csignal>
#include <cstring>

namespace ostrel::testing {
namespace {

using AppEndToEndTest = AppOnStandInTest;

// A touch point as the driver sends it: phase, a 32-bit 1, x and y, little-endian.
void sendTouch(const std::string& name, std::int32_t phase, double x, double y) {
    std::vector<std::uint8_t> bytes(24);
    const std::int32_t one = 1;
    std::memcpy(bytes.data(), &phase, 4);
    std::memcpy(bytes.data() + 4, &one, 4);
    std::memcpy(bytes.data() + 8, &x, 8);
    std::memcpy(bytes.data() + 16, &y, 8);
    EXPECT_TRUE(testing::sendDatagram(name, bytes));
}

TEST_F(AppEndToEndTest, RunsAgainstTheStandInAndQuitsOnlyOnceItHasSaved) {
    writeSettings();
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    auto app = make();
    app->launch();
    expectRunning(*app);

    // The page, on the Touch display.
    QWidget* window = shownTouchWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), QRect(1920, 0, 1280, 800));
    auto* view = window->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(pageValue(*view, "document.title").toString(), "MPC Sample");
    EXPECT_EQ(pageValue(*view, "location.href").toString(),
              "http://127.0.0.1:8765/touch?audio=native");
    EXPECT_TRUE(logged("Touch screen: Sample panel loaded \u00B7 (1280.0, 800.0)"));
    EXPECT_TRUE(logged("Touch window: (1920.0, 280.0, 1280.0, 800.0), visible=true, "
                       "screen=MPC Touch"));
    EXPECT_TRUE(logged("NATIVE AUDIO clocked test output output 44100.0 Hz"));
    EXPECT_TRUE(logged("Direct touch receiver listening (installed driver protocol)"));

    // A direct touch reaches the page's hook in window coordinates.
    pageValue(*view, "window.touches = []; const hook = window.ostrelDirect; "
                     "window.ostrelDirect = (...a) => { window.touches.push(a); hook(...a); }; 0");
    sendTouch(touchName, 1, 1920 + 113, 240);
    sendTouch(touchName, 3, 1920 + 113, 240);
    EXPECT_TRUE(processUntil([&] {
        return pageValue(*view, "JSON.stringify(window.touches)").toString() ==
               "[[1,113,240],[3,113,240]]";
    }));
    EXPECT_TRUE(logged("Direct touch 1 at 113,240"));

    // Diagnostics posted the WebKit way reach the log, and so do the page's own every 5 s.
    pageValue(*view,
              "window.webkit.messageHandlers.audioDiagnostics.postMessage({b: 2, a: 'x/y'}); 0");
    EXPECT_TRUE(logged(R"(AUDIO {"a":"x\/y","b":2})"));
    EXPECT_TRUE(logged(R"(AUDIO {"connected":)", 30s)) << log();

    const std::string shots = screenshotFolder(folder.path());
    EXPECT_TRUE(savedWithContent(app->mainWindow().grab().toImage(), shots + "/main-window.png"));
    EXPECT_TRUE(savedWithContent(window->grab().toImage(), shots + "/touch-window.png"));

    // Quit: the stop command runs, the stand-in saves and exits, and only then does the app end.
    app->mainWindow().quitAction()->trigger();
    EXPECT_EQ(labelText(*app, "status"), "Saving and stopping\u2026");
    EXPECT_EQ(shownTouchWindow(), nullptr);
    ASSERT_TRUE(appEnds(60s)) << labelText(*app, "status");
    EXPECT_EQ(labelText(*app, "status"), "Stopped");
    EXPECT_TRUE(fs::exists(folder.path() + "/state.json")) << "saved before it answered";
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

// A desktop ends the app by signals: each runs the quit of Ctrl+Q, so the emulator saves and
// stops before the app ends with status 0.
TEST_F(AppEndToEndTest, SigtermQuitsAsCtrlQDoes) {
    writeSettings();
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    auto app = make();
    app->launch();
    expectRunning(*app);

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(appEnds(60s)) << labelText(*app, "status");
    EXPECT_EQ(labelText(*app, "status"), "Stopped");
    EXPECT_TRUE(logged("Quitting on SIGTERM"));
    EXPECT_TRUE(fs::exists(folder.path() + "/state.json")) << "saved before it answered";
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

TEST_F(AppEndToEndTest, WithTheEmulatorDownTheTerminalSettingStartsItDetached) {
    // A terminal that runs the stand-in in place of the script it is given.
    const std::string arguments = folder.path() + "/terminal-arguments";
    const std::string terminal = folder.write(
        "terminal", "#!/bin/sh\necho \"$(pwd -P) $@\" > " + arguments +
                        "\nexec " OSTREL_EMULATOR_PROGRAM " --root " OSTREL_SOURCE_DIR " --state " +
                        folder.path() + "/state.json > " + folder.path() + "/terminal.out 2>&1\n");
    fs::permissions(terminal, fs::perms::owner_all);
    writeSettings(R"(, "terminal": ")" + terminal + "\"");

    auto app = make();
    app->launch();
    ASSERT_TRUE(processUntil(
        [&] { return labelText(*app, "status") == "Waiting for the MPC Sample\u2026"; }));
    ASSERT_TRUE(processUntil([&] { return fs::exists(arguments); }, 30s));
    // Started in the script's folder (the root here is a link to the source tree).
    EXPECT_EQ(fileContents(arguments),
              fs::canonical(root + "/scripts").string() + " -e ./run-lab.command\n");
    expectRunning(*app);

    // Stop asks the emulator, which this app started, to save and stop.
    QTest::mouseClick(app->mainWindow().findChild<QPushButton*>("stop"), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return labelText(*app, "status") == "Stopped"; }, 30s))
        << labelText(*app, "status");
    EXPECT_TRUE(fs::exists(folder.path() + "/state.json"));
    EXPECT_EQ(probeLoopbackPort(fixedPorts.control, 1000ms), false);
    EXPECT_EQ(labelText(*app, "screenStatus"), "Touch screen: stopped");
}

TEST_F(AppEndToEndTest, InChromeModeTheBrowserShowsThePageOnTheTouchDisplayUntilStop) {
    // A browser found first on PATH that says what it was asked and stays until it is ended.
    const std::string arguments = folder.path() + "/chrome-arguments";
    const std::string pidFile = folder.path() + "/chrome-pid";
    fs::permissions(
        folder.write("bin/google-chrome", "#!/bin/sh\necho $$ > " + pidFile +
                                              "\nfor a in \"$@\"; do echo \"$a\"; done > " +
                                              arguments + "\nexec sleep 60\n"),
        fs::perms::owner_all);
    const char* inherited = std::getenv("PATH");
    ScopedVariable path{"PATH", folder.path() + "/bin:" + (inherited ? inherited : "")};
    writeSettings(R"(, "chrome": true)");
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();

    auto app = make();
    app->launch();
    ASSERT_TRUE(processUntil(
        [&] { return labelText(*app, "status").starts_with("Bridge: connected"); }, 60s))
        << labelText(*app, "status");
    const std::string running = "Touch screen: Chrome window (WKWebView and native audio are off; "
                                "untick \"Use Chrome\", Stop, then Start)";
    EXPECT_TRUE(processUntil([&] { return labelText(*app, "screenStatus") == running; }));
    ASSERT_TRUE(processUntil([&] { return fileContents(arguments).ends_with("800\n"); }));
    EXPECT_EQ(fileContents(arguments), "--user-data-dir=" + folder.path() + "/ostrel-chrome-" +
                                           std::to_string(::getpid()) +
                                           "\n--app=http://127.0.0.1:8765/touch\n"
                                           "--window-position=1920,0\n--window-size=1280,800\n");
    EXPECT_EQ(shownTouchWindow(), nullptr) << "no window of the app's own on the Touch display";
    EXPECT_TRUE(logged(running));
    EXPECT_EQ(log().find("NATIVE AUDIO"), std::string::npos);

    QTest::mouseClick(app->mainWindow().findChild<QPushButton*>("stop"), Qt::LeftButton);
    const pid_t browser = std::stoi(fileContents(pidFile));
    EXPECT_TRUE(processUntil([&] { return ::kill(browser, 0) != 0; })) << "the browser was ended";
    ASSERT_TRUE(processUntil([&] { return labelText(*app, "status") == "Stopped"; }, 30s));
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

// The learn window and the bridge share the Touch: a bridge start takes it from a listening
// window, and the window refuses to listen beside the running bridge.
TEST_F(AppEndToEndTest, TheBridgeTakesTheTouchFromTheLearnWindowWhichThenRefusesToListen) {
    writeSettings();
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    auto app = make();
    auto* learnControls = app->mainWindow().findChild<QAction*>("learnControls");
    ASSERT_NE(learnControls, nullptr);
    learnControls->trigger();
    LearnWindow* learn = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<LearnWindow*>(widget); found && found->isVisible()) {
            learn = found;
        }
    }
    ASSERT_NE(learn, nullptr);
    EXPECT_EQ(learn->windowTitle(), "Learn Controls");
    auto status = [learn] {
        return learn->findChild<QLabel*>("learnStatus")->text().toStdString();
    };
    ASSERT_TRUE(learn->listening()) << status();

    app->launch();
    expectRunning(*app);
    EXPECT_FALSE(learn->listening());
    EXPECT_EQ(status(), "Stopped: the bridge started and has the Touch.");

    learnControls->trigger();
    EXPECT_FALSE(learn->listening());
    EXPECT_EQ(status(),
              "refusing to start: another Ostrel bridge or app is already running (lock " +
                  folder.path() + "/state/ostrel/bridge.lock)");

    app->mainWindow().quitAction()->trigger();
    ASSERT_TRUE(appEnds(60s)) << labelText(*app, "status");
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

// With "Reload the Touch page when it fails" ticked, a page whose renderer died is loaded again
// in a new one.
TEST_F(AppEndToEndTest, WithTheSettingADeadRenderersPageComesBack) {
    writeSettings(R"(, "reloadPage": true)");
    EmulatorProcess emulator(folder.path(), fixedPorts);
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    auto app = make();
    app->launch();
    expectRunning(*app);
    auto* view = shownTouchWindow()->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);

    view->load(QUrl("chrome://crash"));
    EXPECT_TRUE(processUntil([&] {
        return labelText(*app, "screenStatus").starts_with("Touch screen failed: ");
    })) << labelText(*app, "screenStatus");
    EXPECT_TRUE(logged("Touch page failed; reloading in 2 s")) << log();
    EXPECT_TRUE(logged("Touch page reloaded", 30s)) << log();
    expectRunning(*app);
    EXPECT_EQ(pageValue(*view, "document.title").toString(), "MPC Sample");

    app->mainWindow().quitAction()->trigger();
    ASSERT_TRUE(appEnds(60s)) << labelText(*app, "status");
    EXPECT_EQ(emulator.wait(10s), 0) << emulator.output();
}

TEST_F(AppEndToEndTest, SoundSettingsOpenTheVolumeControlOrSayThereIsNone) {
    writeSettings();
    const std::string programs = folder.path() + "/bin";
    fs::create_directories(programs);
    ScopedVariable path{"PATH", programs};
    auto app = make(); // not launched: nothing starts
    auto* button = app->mainWindow().findChild<QPushButton*>("soundSettings");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(
        logged("Sound settings not found: install pavucontrol or a desktop's settings program"));

    const std::string opened = folder.path() + "/opened";
    fs::permissions(folder.write("bin/pavucontrol", "#!/bin/sh\n/usr/bin/touch " + opened + "\n"),
                    fs::perms::owner_all);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(processUntil([&] { return fs::exists(opened); }));
}
} // namespace
} // namespace ostrel::testing
