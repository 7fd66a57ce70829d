#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;

namespace ostrel {

// The controller window on the computer's own screen: the two status lines, the Chrome choice, the
// session-recording and configuration-reload choices, the page-reload choice, the audio buffer
// and output menus and the four buttons, in that order, and the menu with "Learn Controls…", "Edit Mapping…"
// and "Quit Ostrel".
// It only shows what it is told and hands each click on; the close box asks to quit and leaves the
// window open until the app ends.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    struct OutputChoice {
        std::string name;
        std::string label;
        bool operator==(const OutputChoice&) const = default;
    };
    struct Actions {
        std::function<void()> start;
        std::function<void()> showTouch;
        std::function<void()> stop;
        std::function<void()> soundSettings;
        std::function<void()> learnControls;
        std::function<void()> editMapping;
        std::function<void()> quit;
        std::function<void(bool on)> chromeChanged;
        std::function<void(bool on)> recordSessionsChanged;
        std::function<void(bool on)> reloadConfigurationChanged;
        std::function<void(bool on)> reloadPageChanged;
        std::function<void(std::int64_t frames)> bufferChanged;
        // The outputs there are now, asked each time the output menu opens.
        std::function<std::vector<OutputChoice>()> listOutputs;
        // The output's name; empty for the default.
        std::function<void(const std::string& name)> outputChanged;
    };
    struct BufferChoice {
        std::int64_t frames = 0;
        std::string label;
    };
    struct Initial {
        bool chrome = false;
        bool recordSessions = false;
        bool reloadConfiguration = false;
        bool reloadPage = false;
        std::vector<BufferChoice> bufferChoices;
        // The stored target, selected when it is one of the choices; else `defaultFrames`.
        std::optional<std::int64_t> storedFrames;
        std::int64_t defaultFrames = 0;
        // The stored output's name; empty for the default.
        std::string storedOutput;
    };

    static constexpr int contentWidth = 640;
    static constexpr int contentHeight = 270;

    MainWindow(const Initial& initial, Actions actions);

    void setStatus(const std::string& text);
    void setScreenStatus(const std::string& text);
    void setSoundStatus(const std::string& text);
    bool useChrome() const;
    // Lists the outputs there are in the output menu, keeping the one chosen.
    void refreshOutputs();
    QAction* quitAction() const { return quit_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Actions actions_;
    QLabel* status_;
    QLabel* screenStatus_;
    QLabel* soundStatus_;
    QCheckBox* chrome_;
    QComboBox* bufferPopup_;
    QComboBox* outputPopup_;
    std::string chosenOutput_;
    QAction* quit_;
};

} // namespace ostrel
