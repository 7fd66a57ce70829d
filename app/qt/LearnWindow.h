#pragma once

#include "runtime/TouchLearn.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ostrel {

class MainThreadQueue;

// "Learn Controls": the learn tool in a window. While it listens it holds the Touch as the learn
// tool does (owner check and lock), so it cannot listen beside a running bridge and says why. Each
// control pressed is listed once, with the profile control that claims it, and the profile entry
// for the selected one can be copied under the name typed for it. Main thread only.
class LearnWindow : public QWidget {
    Q_OBJECT

public:
    // `rootPath`: the repository whose Touch profile names the controls; `log` takes the learn
    // tool's lines.
    LearnWindow(std::optional<std::string> rootPath, std::function<void(const std::string&)> log);
    ~LearnWindow() override;

    // Claims the Touch and listens; a refusal is shown in the window. Harmless while listening.
    void listen();
    // Lets the Touch go and shows `reason`. Harmless when not listening.
    void stopListening(const std::string& reason);
    bool listening() const { return learn_ != nullptr; }

    // The profile entry for the selected control under the typed name, when both are there.
    std::optional<std::string> selectedSnippet() const;

    static constexpr const char* listeningText = "Listening: press controls on the Touch.";
    static constexpr const char* stoppedText = "Stopped.";

protected:
    // Closing lets the Touch go, for the bridge.
    void closeEvent(QCloseEvent* event) override;

private:
    void add(const LearnedNote& note);
    void selectionChanged();
    void copySnippet();

    const std::optional<std::string> rootPath_;
    const std::function<void(const std::string&)> log_;
    const std::shared_ptr<MainThreadQueue> main_;
    // Notes of an earlier listening that arrive late are dropped by it.
    int generation_ = 0;
    std::shared_ptr<TouchLearn> learn_;
    std::vector<LearnedNote> notes_; // one per table row
    QLabel* status_;
    QTableWidget* table_;
    QLineEdit* entryName_;
    QPushButton* copy_;
    QPushButton* listenButton_;
};

} // namespace ostrel
