#pragma once

#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <string>

class QWebEngineView;
class QWidget;

namespace ostrel {
class DesktopApp;
}

namespace ostrel::testing {

// The test program's one QApplication, made before the first test: offscreen, on two screens side
// by side, the primary "HDMI-1" (1920x1080) and "MPC Touch" (1280x800) to its right, top-aligned.
// The user's folders (XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME, XDG_CACHE_HOME) point into a
// folder of the program's own.
struct QtTestScreens {
    static constexpr int primaryWidth = 1920;
    static constexpr int primaryHeight = 1080;
    static constexpr int touchWidth = 1280;
    static constexpr int touchHeight = 800;
};

// Runs the event loop until the condition holds; false when it did not within the limit.
bool processUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs a script in the page's main world and gives its value once it has run (invalid when it
// gave none or never answered).
QVariant pageValue(QWebEngineView& view, const QString& script);

// The text of the app's main-window label with that object name.
std::string labelText(DesktopApp& app, const char* name);

// The window on the Touch display (splash or page), when one is shown.
QWidget* shownTouchWindow();

// The folder the test program's user folders are in.
std::string userFolders();

} // namespace ostrel::testing
