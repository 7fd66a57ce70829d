/*
 * Builds a window of fixed size once, in the constructor, and passes what the user does in it to
 * the callbacks in `actions_`. Text travels the other way, through the status setters. The output
 * menu is the part that is rebuilt later: opening it runs refreshOutputs(), which asks
 * `listOutputs` again and puts the selection back on `chosenOutput_`. The handlers listen to
 * signals that Qt does not send when code sets a value, so filling a menu or ticking a box here
 * calls no callback.
 */
#include "app/qt/MainWindow.h"

#include "app/SoundLine.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// The click handler holds its own copy of `action`, so it does not depend on the caller's object.
// An empty function would throw std::bad_function_call when clicked. The button starts without a
// parent and gets one when the row's layout is installed in a widget.
QPushButton* button(const char* text, const char* name, const std::function<void()>& action,
                    QHBoxLayout& row) {
    auto* made = new QPushButton(text);
    made->setObjectName(name);
    QObject::connect(made, &QPushButton::clicked, made, [action] { action(); });
    row.addWidget(made);
    return made;
}

// A menu whose entries are asked for each time it opens: outputs come and go (a headset plugged
// in) while the window is open.
class ListedOnOpening : public QComboBox {
public:
    explicit ListedOnOpening(std::function<void()> list) : list_(std::move(list)) {}

    // The list is refilled before the base class opens the popup, so the popup is laid out from
    // the new entries.
    void showPopup() override {
        list_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> list_;
};

} // namespace

void MainWindow::refreshOutputs() {
    // The default comes first, under an empty name. An empty `chosenOutput_` therefore matches
    // here and never gets the extra entry for an output that is gone.
    std::vector<OutputChoice> outputs{{"", "Default"}};
    for (OutputChoice& output : actions_.listOutputs()) {
        outputs.push_back(std::move(output));
    }
    // One chosen that is not there now stays chosen, and says so.
    if (std::ranges::none_of(outputs, [&](const OutputChoice& o) { return o.name == chosenOutput_; })) {
        // With "usb" chosen and just "hdmi" listed, the menu becomes Default, hdmi and "usb (not
        // there now)", and index 2 is selected. The item's data stays the bare name, so picking it
        // again reports "usb".
        outputs.push_back({chosenOutput_, chosenOutput_ + " (not there now)"});
    }
    outputPopup_->clear();
    for (const OutputChoice& output : outputs) {
        outputPopup_->addItem(QString::fromStdString(output.label),
                              QString::fromStdString(output.name));
    }
    // clear() dropped the selection, so it is found again by name. The steps above make sure the
    // name is in the menu; if two outputs share it, the first is selected.
    outputPopup_->setCurrentIndex(outputPopup_->findData(QString::fromStdString(chosenOutput_)));
}

MainWindow::MainWindow(const Initial& initial, Actions actions) : actions_(std::move(actions)) {
    setWindowTitle("Ostrel");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);

    QMenu* menu = menuBar()->addMenu("Ostrel");
    QAction* learn = menu->addAction("Learn Controls\u2026");
    learn->setObjectName("learnControls");
    connect(learn, &QAction::triggered, this, [this] { actions_.learnControls(); });
    QAction* mapping = menu->addAction("Edit Mapping\u2026");
    mapping->setObjectName("editMapping");
    connect(mapping, &QAction::triggered, this, [this] { actions_.editMapping(); });
    quit_ = menu->addAction("Quit Ostrel");
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also while the Touch window has the keyboard.
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit_, &QAction::triggered, this, [this] { actions_.quit(); });

    auto* content = new QWidget;
    content->setFixedSize(contentWidth, contentHeight);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 0);
    stack->setSpacing(12);
    stack->setAlignment(Qt::AlignTop);

    status_ = new QLabel("Stopped");
    status_->setObjectName("status");
    // Plain text, so that a "<" in a message is shown as it is and not read as markup.
    status_->setTextFormat(Qt::PlainText);
    stack->addWidget(status_, 0, Qt::AlignLeft);

    screenStatus_ = new QLabel("Touch screen: stopped");
    screenStatus_->setObjectName("screenStatus");
    screenStatus_->setTextFormat(Qt::PlainText);
    screenStatus_->setWordWrap(true);
    // The content width of 640 less the margin of 20 on each side; longer text wraps.
    screenStatus_->setMaximumWidth(600);
    stack->addWidget(screenStatus_);
    soundStatus_ = new QLabel(QString::fromUtf8(soundOff));
    soundStatus_->setObjectName("soundStatus");
    soundStatus_->setTextFormat(Qt::PlainText);
    soundStatus_->setWordWrap(true);
    soundStatus_->setMaximumWidth(600);
    stack->addWidget(soundStatus_);

    // Kept as a member because useChrome() reads it later. The other check boxes are local: their
    // state leaves through their callbacks.
    chrome_ = new QCheckBox("Use Chrome for the Touch screen");
    chrome_->setObjectName("chrome");
    chrome_->setChecked(initial.chrome);
    connect(chrome_, &QCheckBox::clicked, this, [this](bool on) { actions_.chromeChanged(on); });
    stack->addWidget(chrome_, 0, Qt::AlignLeft);

    // Two choices for the next bridge start, side by side within the window's fixed height.
    auto* bridgeChoices = new QHBoxLayout;
    bridgeChoices->setSpacing(24);
    auto* recordSessions = new QCheckBox("Record sessions");
    recordSessions->setObjectName("recordSessions");
    recordSessions->setChecked(initial.recordSessions);
    connect(recordSessions, &QCheckBox::clicked, this,
            [this](bool on) { actions_.recordSessionsChanged(on); });
    bridgeChoices->addWidget(recordSessions);
    auto* reloadConfiguration = new QCheckBox("Reload the configuration when it changes");
    reloadConfiguration->setObjectName("reloadConfiguration");
    reloadConfiguration->setChecked(initial.reloadConfiguration);
    connect(reloadConfiguration, &QCheckBox::clicked, this,
            [this](bool on) { actions_.reloadConfigurationChanged(on); });
    bridgeChoices->addWidget(reloadConfiguration);
    bridgeChoices->addStretch();
    stack->addLayout(bridgeChoices);

    // Below them: beside them it would not fit the window's fixed width.
    auto* reloadPage = new QCheckBox("Reload the Touch page when it fails");
    reloadPage->setObjectName("reloadPage");
    reloadPage->setChecked(initial.reloadPage);
    connect(reloadPage, &QCheckBox::clicked, this,
            [this](bool on) { actions_.reloadPageChanged(on); });
    stack->addWidget(reloadPage, 0, Qt::AlignLeft);

    auto* bufferRow = new QHBoxLayout;
    bufferRow->setSpacing(8);
    bufferRow->addWidget(new QLabel("Buffer (frames):"));
    bufferPopup_ = new QComboBox;
    bufferPopup_->setObjectName("bufferPopup");
    for (const BufferChoice& choice : initial.bufferChoices) {
        bufferPopup_->addItem(QString::fromStdString(choice.label),
                              QVariant::fromValue(static_cast<qlonglong>(choice.frames)));
    }
    // With choices 128 and 256, a stored 300 gives -1 here and the default is looked up instead.
    // With nothing stored, 0 is looked up, which selects a choice of 0 frames if there is one. If
    // the default is not a choice either, the index stays -1 and the menu shows no selection.
    int selected = bufferPopup_->findData(
        QVariant::fromValue(static_cast<qlonglong>(initial.storedFrames.value_or(0))));
    if (selected < 0) {
        selected = bufferPopup_->findData(
            QVariant::fromValue(static_cast<qlonglong>(initial.defaultFrames)));
    }
    bufferPopup_->setCurrentIndex(selected);
    // `initial` is captured by value: the constructor's reference may be gone by the time the user
    // picks an entry.
    connect(bufferPopup_, &QComboBox::activated, this, [this, initial](int index) {
        const QVariant frames = bufferPopup_->itemData(index);
        actions_.bufferChanged(frames.isValid() ? frames.toLongLong() : initial.defaultFrames);
    });
    bufferRow->addWidget(bufferPopup_);
    bufferRow->addSpacing(12);
    bufferRow->addWidget(new QLabel("Output:"));
    outputPopup_ = new ListedOnOpening([this] { refreshOutputs(); });
    outputPopup_->setObjectName("outputPopup");
    // Sinks describe themselves at length; the menu shows them whole when it opens.
    outputPopup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    outputPopup_->setMinimumContentsLength(22);
    // The menu must exist and the choice must be set before the first refresh, which fills the one
    // and searches for the other. A stored output that is unplugged thus shows as not there from
    // the start.
    chosenOutput_ = initial.storedOutput;
    refreshOutputs();
    connect(outputPopup_, &QComboBox::activated, this, [this](int index) {
        // Recorded before the callback runs, so a refresh made from inside the callback would
        // already keep the new choice.
        chosenOutput_ = outputPopup_->itemData(index).toString().toStdString();
        actions_.outputChanged(chosenOutput_);
    });
    bufferRow->addWidget(outputPopup_);
    bufferRow->addStretch();
    stack->addLayout(bufferRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    button("Start", "start", actions_.start, *buttons);
    button("Show Touch", "showTouch", actions_.showTouch, *buttons);
    button("Stop", "stop", actions_.stop, *buttons);
    button("Sound Settings\u2026", "soundSettings", actions_.soundSettings, *buttons);
    buttons->addStretch();
    stack->addLayout(buttons);

    setCentralWidget(content);
    // Not resizable: the window is its content and the menu bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Without a primary screen the window system places the window. sizeHint() is used because the
    // window has not been shown and laid out yet.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, sizeHint(),
                                        screen->availableGeometry()));
    }
}

void MainWindow::setStatus(const std::string& text) {
    status_->setText(QString::fromStdString(text));
}

void MainWindow::setScreenStatus(const std::string& text) {
    screenStatus_->setText(QString::fromStdString(text));
}

void MainWindow::setSoundStatus(const std::string& text) {
    soundStatus_->setText(QString::fromStdString(text));
}

// Reads the box as it is now, which can differ from `initial.chrome` after a click.
bool MainWindow::useChrome() const {
    return chrome_->isChecked();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window closes only with the app, once the quit has gone through.
    event->ignore();
    // The same callback as the menu's Quit entry, so both ways out take one path.
    actions_.quit();
}

} // namespace ostrel
