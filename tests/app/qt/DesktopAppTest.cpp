// The whole front end on the offscreen screens, without an emulator: what the app shows and stores
// when it has no repository, and the Touch window shown before any start.
#include "app/qt/DesktopApp.h"
#include "platform/Settings.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <unistd.h>

namespace ostrel::testing {
namespace {

// Each test gets a new fixture, so the home and the settings file are its own. The folder is
// declared first because both paths are built from it, and it is destroyed after them.
class DesktopAppTest : public ::testing::Test {
protected:
    TempDirectory folder;
    std::string home = folder.path() + "/home";
    std::string settingsPath = folder.path() + "/config/ostrel/settings.json";

    // Builds the app without launching it. Calls within one test share the settings path, so a
    // second app starts from what the first one stored.
    std::unique_ptr<DesktopApp> make() {
        DesktopApp::Options options;
        // Nothing creates this folder, and the flag beside it is false. The mapping test, which
        // does build a repository, passes true.
        options.config.root = {home + "/Documents/Mervick/Ostrel", false};
        options.config.home = home;
        options.config.detachedLauncher = OSTREL_DETACH_PROGRAM;
        options.config.temporaryDirectory = folder.path() + "/";
        options.config.processID = ::getpid();
        options.settingsPath = settingsPath;
        return std::make_unique<DesktopApp>(std::move(options));
    }
};

TEST_F(DesktopAppTest, WithoutARepositoryTheWindowSaysWhereItLookedAndNothingIsLogged) {
    auto app = make();
    app->launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
    // The looked-for path lies under the test's home, which the message shortens to "~", so the
    // text is the same whatever the temporary folder is called.
    const std::string expected = "Emulator folder not found. Expected "
                                 "~/Documents/Mervick/Ostrel/vendor/revovoz-evi-vavado/lab.py";
    EXPECT_EQ(labelText(*app, "status"), expected);
    // Pressing Start must leave the same message standing, not begin a start that can't succeed.
    QTest::mouseClick(app->mainWindow().findChild<QPushButton*>("start"), Qt::LeftButton);
    EXPECT_EQ(labelText(*app, "status"), expected);
    // The event loop gets 200 ms, so that a log file written by queued work would turn up before
    // the check.
    QTest::qWait(200);
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents/Mervick/Ostrel/out"))
        << "no log without a repository, not even the displays line";
    EXPECT_FALSE(app->app().isStarting());
}

TEST_F(DesktopAppTest, ShowTouchBeforeAnyStartShowsTheSplashOnTheTouchDisplay) {
    auto app = make();
    app->launch();
    // Launching alone opens no Touch window; it takes the click that follows.
    EXPECT_EQ(shownTouchWindow(), nullptr);
    QTest::mouseClick(app->mainWindow().findChild<QPushButton*>("showTouch"), Qt::LeftButton);
    QWidget* window = shownTouchWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // In Qt's desktop coordinates, with y counted down from the top, the second screen begins
    // where the 1920 wide primary ends.
    EXPECT_EQ(window->geometry(), QRect(1920, 0, 1280, 800));
    EXPECT_NE(window->findChild<QLabel*>("splash"), nullptr);
    EXPECT_EQ(labelText(*app, "screenStatus"), "Touch display: MPC Touch \u00B7 1280\u00D7800");

    // The window pointer must not be used from here on. Closing may take some turns of the event
    // loop, hence the wait.
    app.reset();
    EXPECT_TRUE(processUntil([] { return shownTouchWindow() == nullptr; }))
        << "the window goes with the app";
}

// The first app is destroyed before the second is made, so the second can know the choices only
// from the settings file.
TEST_F(DesktopAppTest, TheControlsStoreTheirSettingsAtOnceAndStartFromThem) {
    {
        auto app = make();
        app->launch();
        EXPECT_FALSE(app->mainWindow().useChrome());
        QTest::mouseClick(app->mainWindow().findChild<QCheckBox*>("chrome"), Qt::LeftButton);
        QTest::mouseClick(app->mainWindow().findChild<QCheckBox*>("reloadPage"), Qt::LeftButton);
        // A separate reader sees the value while the app is still alive, which shows that the
        // click stored it and not the shutdown.
        EXPECT_TRUE(AppSettings(settingsPath).reloadPage());
        auto* menu = app->mainWindow().findChild<QComboBox*>("bufferPopup");
        // The key press moves the selection by one entry without opening the list.
        menu->setFocus();
        QTest::keyClick(menu, Qt::Key_Up); // 1024 -> 512
        const Settings stored = Settings::load(settingsPath);
        EXPECT_EQ(stored.integer("audioTargetFrames"), 512);
    }
    // This app is not launched: the controls must already show the stored values once it is
    // constructed.
    auto again = make();
    EXPECT_TRUE(again->mainWindow().useChrome());
    EXPECT_TRUE(again->mainWindow().findChild<QCheckBox*>("reloadPage")->isChecked());
    EXPECT_EQ(again->mainWindow().findChild<QComboBox*>("bufferPopup")->currentText(),
              "512 (12 ms)");
}

TEST_F(DesktopAppTest, EditMappingOpensTheMappingTheSettingNamesAndAChoiceIsStored) {
    const std::string root = folder.path() + "/repository";
    // The list needs a single element type, so the one path held as a std::string goes in through
    // c_str().
    for (const std::string relative :
         {RepoPaths::profileFile, RepoPaths::mappingFile, RepoPaths::controlsFile.c_str()}) {
        // copy_file makes no folders, so the parent has to exist first.
        std::filesystem::create_directories(
            std::filesystem::path(root + "/" + relative).parent_path());
        std::filesystem::copy_file(std::string(OSTREL_SOURCE_DIR) + "/" + relative,
                                   root + "/" + relative);
    }
    // A copy under a second name: the contents are equal, so the path alone tells which mapping
    // was opened.
    std::filesystem::copy_file(root + "/" + RepoPaths::mappingFile, root + "/mappings/live.json");
    // Stored before the app is made, so that it is there whenever the app reads its settings.
    AppSettings(settingsPath).setMapping("live.json");
    DesktopApp::Options options;
    options.config.root = {root, true};
    options.config.home = home;
    options.config.detachedLauncher = OSTREL_DETACH_PROGRAM;
    options.config.temporaryDirectory = folder.path() + "/";
    options.config.processID = ::getpid();
    options.settingsPath = settingsPath;
    auto app = std::make_unique<DesktopApp>(std::move(options));

    app->mainWindow().findChild<QAction*>("editMapping")->trigger();
    MappingWindow* window = nullptr;
    // The app hands out no pointer to the mapping window here, so it is looked for by type among
    // the visible top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<MappingWindow*>(widget); found && found->isVisible()) {
            window = found;
        }
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->document().path(), root + "/mappings/live.json");
    EXPECT_FALSE(window->document().readOnly());
    // Choosing another mapping must succeed and reach the file at once, as the fresh AppSettings
    // on the next line reads it from there.
    ASSERT_TRUE(window->choose("default.json"));
    EXPECT_EQ(AppSettings(settingsPath).mapping(), "default.json");
}

} // namespace
} // namespace ostrel::testing
