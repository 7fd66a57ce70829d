/*
 * Prepares the process environment and then builds the one QApplication that the Qt tests share,
 * with helpers to wait on its event loop and to look into windows and pages. The setup is
 * registered during static initialisation and run by GoogleTest before the first test. The
 * platform, screens and user folders have to be in the environment before the application object
 * exists, because Qt reads them as it starts. The screen description and the user folders sit in
 * one temporary directory, which lives until the program exits.
 */
#include "tests/app/qt/QtTestApplication.h"

#include "app/qt/DesktopApp.h"
#include "app/qt/WidgetTouchWindow.h"
#include "tests/support/TempDirectory.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace ostrel::testing {

namespace {

// Made on first use and destroyed at program exit, so it outlasts the application that TearDown
// deletes.
TempDirectory& folders() {
    static TempDirectory folder;
    return folder;
}

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string screens = folders().write("screens.json", R"({"screens": [
  {"name": "HDMI-1", "x": 0, "y": 0, "width": 1920, "height": 1080,
   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "MPC Touch", "x": 1920, "y": 0, "width": 1280, "height": 800,
   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})");
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Each folder is named after its variable, so XDG_DATA_HOME becomes <temporary
        // folder>/XDG_DATA_HOME.
        for (const char* variable :
             {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            ::setenv(variable, (folders().path() + "/" + variable).c_str(), 1);
        }
        // The web engine's sandbox refuses to run as root.
        if (::geteuid() == 0) {
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        }
        // Takes effect only when set before the application object is constructed.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "app_qt_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Deletes the application while main is still running; GoogleTest deletes the environment
    // object itself only later.
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const auto* environment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace

bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

std::string labelText(DesktopApp& app, const char* name) {
    return app.mainWindow().findChild<QLabel*>(name)->text().toStdString();
}

QWidget* shownTouchWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == WidgetTouchWindow::title && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

QVariant pageValue(QWebEngineView& view, const QString& script) {
    // Shared with the callback, so an answer that comes after the wait has given up still writes
    // to live memory. The optional tells "no answer yet" from an answer that is itself invalid.
    auto answer = std::make_shared<std::optional<QVariant>>();
    view.page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    processUntil([&] { return answer->has_value(); });
    return answer->value_or(QVariant());
}

std::string userFolders() {
    return folders().path();
}

} // namespace ostrel::testing

// Chromium inside Qt WebEngine deletes some of its objects through a pointer of another size and
// keeps some allocations (its own and fontconfig's) to the end; the sanitizers would fail every
// test that shows a page on code that is not ours. Leaks of ours stay reported.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
