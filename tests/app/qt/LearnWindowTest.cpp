// The learn window on a simulated Touch in the in-process MIDI system: the controls pressed as
// rows, the profile entry it copies against the learn tool's own, and its refusal beside a bridge.
#include "app/qt/LearnWindow.h"
#include "platform/MidiSystemSelection.h"
#include "runtime/BridgeLock.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <mutex>

namespace ostrel::testing {
namespace {

using Row = std::vector<std::string>;

// Note-on: the low nibble of 0x90 is 0, so channel 1, and 0x24 is note 36, the pair SetUp stores
// as BANK B.
const Bytes bankB{0x90, 0x24, 0x7F};   // in the profile
// The low nibble of 0x9F is 15, so channel 16, and 0x30 is note 48.
const Bytes unknown{0x9F, 0x30, 0x40}; // not in it

class LearnWindowTest : public ::testing::Test {
protected:
    TempDirectory root;
    std::unique_ptr<VirtualSystemTouch> touch = VirtualSystemTouch::onProcessMidiSystem();
    std::unique_ptr<LearnWindow> window;

    // The profile knows a single control, so a press of anything else has to be listed as not in
    // it. It is written before the window is built on the same root.
    void SetUp() override {
        root.write("hardware/touch-profile.json", R"({"controls": {
            "BANK B": {"kind": "note", "channel": 1, "id": 36}
        }})");
        window = std::make_unique<LearnWindow>(root.path(), [](const std::string&) {});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window goes first, while the simulated Touch it may still be listening to exists; then
    // the choice of MIDI system is cleared.
    void TearDown() override {
        window.reset();
        useMidiSystem(nullptr);
    }

    QTableWidget& table() { return *window->findChild<QTableWidget*>("learnedControls"); }
    std::string status() { return window->findChild<QLabel*>("learnStatus")->text().toStdString(); }
    // Reads the table afresh on each call, so it can be polled while presses come in.
    std::vector<Row> rows() {
        std::vector<Row> found;
        for (int row = 0; row < table().rowCount(); ++row) {
            found.emplace_back();
            for (int column = 0; column < table().columnCount(); ++column) {
                found.back().push_back(table().item(row, column)->text().toStdString());
            }
        }
        return found;
    }

    // The line the learn tool prints for the first note-on of `bytes` when started for `name`,
    // without its lead-in.
    std::string toolSnippet(const std::string& name, PortRole role, const Bytes& bytes) {
        auto learn = TouchLearn::create(std::nullopt, root.path(), name);
        // Guards lines, which the log callback fills, possibly on another thread, while the wait
        // below reads them.
        std::mutex lock;
        std::vector<std::string> lines;
        learn->log = [&](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        };
        EXPECT_TRUE(learn->start().has_value());
        touch->play(role, bytes);
        const std::string leadIn = "  profile snippet: ";
        std::string snippet;
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard guard(lock);
            for (const std::string& line : lines) {
                // Cuts the lead-in off, so the result starts at the quoted name and compares
                // directly with the clipboard text.
                if (line.starts_with(leadIn)) {
                    snippet = line.substr(leadIn.size());
                }
            }
            return !snippet.empty();
        }));
        // The callback holds lock and lines by reference, and both are destroyed before learn, so
        // the tool has to be stopped while they still exist.
        learn->stop();
        return snippet;
    }
};

TEST_F(LearnWindowTest, ListsEachControlOnceAndCopiesTheLearnToolsProfileEntry) {
    window->listen();
    ASSERT_TRUE(window->listening()) << status();
    EXPECT_EQ(status(), LearnWindow::listeningText);
    touch->play(PortRole::Public, bankB);
    touch->play(PortRole::Private, unknown);
    touch->play(PortRole::Public, bankB);                    // again: no second row
    touch->play(PortRole::Private, Bytes{0x9F, 0x31, 0x00}); // velocity 0: not a press
    ASSERT_TRUE(processUntil([&] { return rows().size() >= 2; }));
    // Two rows can be there before the last two notes have come through; the extra time lets a
    // wrong third row show up.
    QTest::qWait(100);
    EXPECT_EQ(rows(), (std::vector<Row>{{"BANK B", "Public", "1", "36 (0x24)"},
                                        {"not in the profile", "Private", "16", "48 (0x30)"}}));
    EXPECT_EQ(table().currentRow(), 0) << "the control pressed last is selected";

    auto* copy = window->findChild<QPushButton*>("copySnippet");
    auto* name = window->findChild<QLineEdit*>("entryName");
    table().selectRow(1);
    EXPECT_EQ(name->text(), "") << "a new control waits for its name";
    EXPECT_FALSE(copy->isEnabled());
    // Typing the name is what enables the button. The clipboard is read right after the click, as
    // the next copy replaces it.
    QTest::keyClicks(name, "NEW PAD");
    QTest::mouseClick(copy, Qt::LeftButton);
    const std::string newEntry = QApplication::clipboard()->text().toStdString();

    table().selectRow(0);
    EXPECT_EQ(name->text(), "BANK B");
    QTest::mouseClick(copy, Qt::LeftButton);
    const std::string bankEntry = QApplication::clipboard()->text().toStdString();

    // The window holds the bridge lock while it listens, as the next test shows, so it stops
    // before the learn tool starts on the same Touch.
    window->stopListening(LearnWindow::stoppedText);
    EXPECT_EQ(bankEntry, toolSnippet("BANK B", PortRole::Public, bankB));
    EXPECT_EQ(newEntry, toolSnippet("NEW PAD", PortRole::Private, unknown));
    // Pins the text itself, since the two comparisons above would also hold if window and tool
    // changed alike.
    EXPECT_EQ(newEntry,
              R"("NEW PAD": {"kind": "note", "channel": 16, "id": 48, "port": "private"})");
}

TEST_F(LearnWindowTest, WhileABridgeHoldsTheLockItShowsTheRefusalAndListensOnceItIsGone) {
    auto bridge = BridgeLock::acquire();
    ASSERT_TRUE(bridge.has_value());
    window->listen();
    EXPECT_FALSE(window->listening());
    EXPECT_EQ(status(), "refusing to start: another Ostrel bridge or app is already running "
                        "(lock " +
                            BridgeLock::defaultPath() + ")");

    (*bridge)->release();
    QTest::mouseClick(window->findChild<QPushButton*>("listen"), Qt::LeftButton);
    EXPECT_TRUE(window->listening()) << status();
    EXPECT_FALSE(BridgeLock::acquire().has_value()) << "the window holds the Touch now";
    // No stop is asked for: closing alone has to end the listening and give the lock back.
    window->close();
    EXPECT_FALSE(window->listening());
    EXPECT_TRUE(BridgeLock::acquire().has_value()) << "closing lets it go";
}

} // namespace
} // namespace ostrel::testing
