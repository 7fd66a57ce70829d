// The controller window: its controls in order with their texts and first values, and each of
// them reaching its action.
#include "app/qt/MainWindow.h"
#include "tests/app/qt/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

namespace ostrel::testing {
namespace {

// Each callback of the window appends to one of these lists, and the tests compare whole lists, so
// a call too many fails as surely as a missing one.
class MainWindowTest : public ::testing::Test {
protected:
    // The callbacks without an argument share this list, which therefore also shows the order they
    // came in.
    std::vector<std::string> actions;
    std::vector<std::int64_t> buffers;
    std::vector<bool> chromes;
    std::vector<bool> recordings;
    std::vector<bool> reloads;
    std::vector<bool> pageReloads;
    // What listOutputs answers at the moment it is called; a test adds to it to plug an output in
    // while the window is open. Each entry is the name handed on, then the text shown.
    std::vector<MainWindow::OutputChoice> outputsThere{{"headphones", "Headphones"}};
    // An empty string here is the choice of Default.
    std::vector<std::string> outputsChosen;

    // Builds and shows a window with the given first values. Its callbacks point back into the
    // fixture, so the window has to be gone before the fixture is; the tests hold it in a local.
    std::unique_ptr<MainWindow> make(std::optional<std::int64_t> stored, bool chrome = false,
                                     bool recordSessions = false, bool reloadConfiguration = false,
                                     bool reloadPage = false, std::string storedOutput = "") {
        MainWindow::Initial initial;
        initial.chrome = chrome;
        initial.recordSessions = recordSessions;
        initial.reloadConfiguration = reloadConfiguration;
        initial.reloadPage = reloadPage;
        // The texts are shown as given, not worked out by the window. They agree with 44,100
        // frames a second: 1024 / 44,100 is 23.2 ms.
        initial.bufferChoices = {{256, "256 (6 ms)"},
                                 {512, "512 (12 ms)"},
                                 {1024, "1024 (23 ms)"},
                                 {2048, "2048 (46 ms)"}};
        initial.storedFrames = stored;
        // Selected when nothing is stored or the stored count is not among the choices.
        initial.defaultFrames = 1024;
        initial.storedOutput = storedOutput;
        MainWindow::Actions callbacks;
        // Makes a callback that records its own name. The inner lambda copies just the pointer,
        // which is enough because the names passed are string literals and live as long as the
        // program.
        auto named = [this](const char* name) {
            return [this, name] {
                actions.push_back(name);
            };
        };
        callbacks.start = named("start");
        callbacks.showTouch = named("showTouch");
        callbacks.stop = named("stop");
        callbacks.soundSettings = named("soundSettings");
        callbacks.quit = named("quit");
        callbacks.chromeChanged = [this](bool on) {
            chromes.push_back(on);
        };
        callbacks.recordSessionsChanged = [this](bool on) {
            recordings.push_back(on);
        };
        callbacks.reloadConfigurationChanged = [this](bool on) {
            reloads.push_back(on);
        };
        callbacks.reloadPageChanged = [this](bool on) {
            pageReloads.push_back(on);
        };
        callbacks.bufferChanged = [this](std::int64_t frames) {
            buffers.push_back(frames);
        };
        callbacks.listOutputs = [this] {
            return outputsThere;
        };
        callbacks.outputChanged = [this](const std::string& name) {
            outputsChosen.push_back(name);
        };
        auto window = std::make_unique<MainWindow>(initial, callbacks);
        window->show();
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static QComboBox& popup(MainWindow& window) {
        return *window.findChild<QComboBox*>("bufferPopup");
    }
};

// The widgets of the window's content, top to bottom and left to right, as "kind:text".
std::vector<std::string> controls(QWidget& content) {
    std::vector<std::string> found;
    // A std::function and not auto, because the lambda calls itself by name for the nested
    // layouts.
    std::function<void(QLayout&)> walk = [&](QLayout& layout) {
        for (int i = 0; i < layout.count(); ++i) {
            QLayoutItem* item = layout.itemAt(i);
            // A nested layout is walked at the place where it stands, which keeps the reading
            // order. Spacers are neither layout nor widget and add nothing, and a widget of a kind
            // not named below is passed over.
            if (item->layout()) {
                walk(*item->layout());
            } else if (QWidget* widget = item->widget()) {
                if (auto* label = qobject_cast<QLabel*>(widget)) {
                    found.push_back("label:" + label->text().toStdString());
                } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                    found.push_back("checkbox:" + box->text().toStdString());
                } else if (auto* menu = qobject_cast<QComboBox*>(widget)) {
                    // Just the selected entry is listed; the other choices are checked through the
                    // combo box itself.
                    found.push_back("popup:" + menu->currentText().toStdString());
                } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                    found.push_back("button:" + button->text().toStdString());
                }
            }
        }
    };
    walk(*content.layout());
    return found;
}

// The outputs are asked for as the menu opens, so one plugged in meanwhile is there; one chosen
// that is not there now stays chosen and says so.
TEST_F(MainWindowTest, TheOutputMenuListsTheOutputsThereAreAndHandsOnTheOneChosen) {
    // The stored output is not in outputsThere, which holds just the headphones.
    auto window = make(std::nullopt, false, false, false, false, "usb-interface");
    auto& menu = *window->findChild<QComboBox*>("outputPopup");
    // Shows text and data together, since the data is what gets handed on: Default has empty data
    // and reads "Default=".
    const auto items = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < menu.count(); ++i) {
            texts.push_back(menu.itemText(i).toStdString() + "=" +
                            menu.itemData(i).toString().toStdString());
        }
        return texts;
    };
    EXPECT_EQ(items(), (std::vector<std::string>{"Default=", "Headphones=headphones",
                                                 "usb-interface (not there now)=usb-interface"}));
    EXPECT_EQ(menu.currentText(), "usb-interface (not there now)");

    // The list changes behind the window's back; opening the menu is what makes it ask again. The
    // popup is closed at once, as its entries are all the test needs.
    outputsThere.push_back({"usb-interface", "USB Interface"});
    menu.showPopup();
    menu.hidePopup();
    // The placeholder entry is replaced, not joined, by the real one: the data is the same and the
    // text is now the output's own, still selected.
    EXPECT_EQ(items(), (std::vector<std::string>{"Default=", "Headphones=headphones",
                                                 "USB Interface=usb-interface"}));
    EXPECT_EQ(menu.currentText(), "USB Interface");

    // Emits the signal a user's pick would give, for index 1, the headphones, and index 0,
    // Default.
    menu.activated(1);
    menu.activated(0);
    // Exactly two entries: neither filling the menu nor refilling it on opening counted as a
    // choice.
    EXPECT_EQ(outputsChosen, (std::vector<std::string>{"headphones", ""}));
}

TEST_F(MainWindowTest, ControlsInTheirOrderWithTheirTextsOnA640By270Content) {
    auto window = make(std::nullopt);
    EXPECT_EQ(window->windowTitle(), "Ostrel");
    QWidget& content = *window->centralWidget();
    EXPECT_EQ(content.size(), QSize(640, 270));
    // With nothing stored, the buffer popup falls back to the default 1024 frames and the output
    // popup to Default.
    EXPECT_EQ(controls(content), (std::vector<std::string>{
                                     "label:Stopped",
                                     "label:Touch screen: stopped",
                                     "label:Sound: off",
                                     "checkbox:Use Chrome for the Touch screen",
                                     "checkbox:Record sessions",
                                     "checkbox:Reload the configuration when it changes",
                                     "checkbox:Reload the Touch page when it fails",
                                     "label:Buffer (frames):",
                                     "popup:1024 (23 ms)",
                                     "label:Output:",
                                     "popup:Default",
                                     "button:Start",
                                     "button:Show Touch",
                                     "button:Stop",
                                     "button:Sound Settings\u2026",
                                 }));
    QComboBox& menu = popup(*window);
    ASSERT_EQ(menu.count(), 4);
    EXPECT_EQ(menu.itemText(0), "256 (6 ms)");
    EXPECT_EQ(menu.itemText(3), "2048 (46 ms)");
    // Not resizable.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->findChild<QCheckBox*>("chrome")->isChecked());
    EXPECT_FALSE(window->findChild<QCheckBox*>("recordSessions")->isChecked());
    auto* reload = window->findChild<QCheckBox*>("reloadConfiguration");
    EXPECT_EQ(reload->text(), "Reload the configuration when it changes");
    EXPECT_FALSE(reload->isChecked());
    EXPECT_TRUE(content.rect().contains(reload->geometry())) << "within the fixed content";
    EXPECT_FALSE(window->findChild<QCheckBox*>("reloadPage")->isChecked());
    for (QCheckBox* box : content.findChildren<QCheckBox*>()) {
        SCOPED_TRACE(box->text().toStdString());
        // A geometry is relative to the widget's parent, so the corner is mapped to the content
        // first; the check then holds for boxes inside nested widgets too.
        const QRect place(box->mapTo(&content, QPoint(0, 0)), box->size());
        EXPECT_TRUE(content.rect().contains(place)) << "within the fixed content";
        // A box squeezed below its size hint would still lie within the content but have its text
        // cut, which the check above cannot see.
        EXPECT_GE(box->width(), box->sizeHint().width()) << "its whole text shown";
    }
}

TEST_F(MainWindowTest, TheStoredBufferTargetIsSelectedOnlyWhenItIsAChoice) {
    // The window is a temporary that lives until the whole comparison is done, long enough for the
    // popup reference to be read. 512 is a choice and is kept; 300 is not, so the default 1024 is
    // selected.
    EXPECT_EQ(popup(*make(512)).currentText(), "512 (12 ms)");
    EXPECT_EQ(popup(*make(300)).currentText(), "1024 (23 ms)");
    EXPECT_EQ(popup(*make(2048)).currentText(), "2048 (46 ms)");
}

TEST_F(MainWindowTest, EachControlReachesItsAction) {
    // The four settings start switched on, so a click turns each off and has to report false. That
    // also tells a stored value from the default of an unchecked box.
    auto window = make(std::nullopt, true, true, true, true);
    auto* chrome = window->findChild<QCheckBox*>("chrome");
    EXPECT_TRUE(chrome->isChecked()) << "from the setting";
    QTest::mouseClick(chrome, Qt::LeftButton);
    // One entry and no more: setting the box from the stored value when the window was built did
    // not call the action.
    EXPECT_EQ(chromes, std::vector<bool>{false});
    EXPECT_FALSE(window->useChrome());
    auto* recordSessions = window->findChild<QCheckBox*>("recordSessions");
    EXPECT_TRUE(recordSessions->isChecked()) << "from the setting";
    QTest::mouseClick(recordSessions, Qt::LeftButton);
    EXPECT_EQ(recordings, std::vector<bool>{false});
    auto* reload = window->findChild<QCheckBox*>("reloadConfiguration");
    EXPECT_TRUE(reload->isChecked()) << "from the setting";
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_EQ(reloads, std::vector<bool>{false});
    auto* reloadPage = window->findChild<QCheckBox*>("reloadPage");
    EXPECT_TRUE(reloadPage->isChecked()) << "from the setting";
    QTest::mouseClick(reloadPage, Qt::LeftButton);
    EXPECT_EQ(pageReloads, std::vector<bool>{false});

    // The buttons' object names are the same words their callbacks record, so one list serves for
    // clicking and for checking.
    for (const char* name : {"start", "showTouch", "stop", "soundSettings"}) {
        QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"start", "showTouch", "stop", "soundSettings"}));

    QComboBox& menu = popup(*window);
    // Nothing is stored, so the popup starts on 1024, and one step down is the last choice.
    menu.setFocus();
    QTest::keyClick(&menu, Qt::Key_Down); // 1024 -> 2048
    EXPECT_EQ(buffers, std::vector<std::int64_t>{2048});
}

TEST_F(MainWindowTest, StatusLinesShowWhatTheyAreTold) {
    auto window = make(std::nullopt);
    window->setStatus("Bridge: connected \u00B7 Touch: waiting");
    window->setScreenStatus("Touch screen: <b>failed</b>");
    EXPECT_EQ(window->findChild<QLabel*>("status")->text(),
              "Bridge: connected \u00B7 Touch: waiting");
    // As plain text the tags are shown as they are. With QLabel's default format, text that looks
    // like markup would be rendered, and a message could lose characters.
    EXPECT_EQ(window->findChild<QLabel*>("screenStatus")->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, QuitOnCtrlQAndTheCloseBoxAsksToQuitWithoutClosing) {
    auto window = make(std::nullopt);
    EXPECT_EQ(window->quitAction()->text(), "Quit Ostrel");
    EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Sent to the window and not to the action, so the shortcut has to be wired up to work.
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(actions, std::vector<std::string>{"quit"});

    // A false result means the close event was refused. The request still goes on to the quit
    // action, which is the second entry below.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible()) << "it closes only with the app";
    EXPECT_EQ(actions, (std::vector<std::string>{"quit", "quit"}));
}

} // namespace
} // namespace ostrel::testing
