// The mapping window on a simulated Touch played through a running bridge: a press finds its row,
// an entry is picked, saved and taken up by the bridge without a restart, a macro is edited as a
// list, the loader's warnings show as typed, and bad input loses nothing.
#include "app/qt/MappingWindow.h"
#include "app/MappingFileSave.h"
#include "config/ConfigLoading.h"
#include "config/FileText.h"
#include "platform/MidiSystemSelection.h"
#include "runtime/BridgeRunner.h"
#include "tests/app/qt/QtTestApplication.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WebSocketTestServer.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <mutex>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// The table's columns: control, kind, does, with SHIFT, warning.
constexpr int doesColumn = 2;
// Column 0 holds the control's name, which cellOf searches by.
constexpr int shiftColumn = 3;
constexpr int warningColumn = 4;

// Note-on on channel 1 for note 53 (0x35), and below it the note-off that ends the press.
const Bytes tapTempoDown{0x90, 0x35, 0x7F};
const Bytes tapTempoUp{0x80, 0x35, 0x00};

// Reads a file from the source tree. One that can't be read gives empty text, so the failure shows
// up later, in the test that uses it.
std::string shipped(const std::string& relative) {
    return readFileText(std::string(OSTREL_SOURCE_DIR) + "/" + relative).value_or("");
}

// Works on copies of the shipped profile, controls and mapping in a temporary root, so the tests
// can edit and break them freely. The bridge is optional: runner and touch stay null until
// startBridge is called.
class MappingWindowTest : public ::testing::Test {
protected:
    TempDirectory root;
    std::string mappingPath;
    std::unique_ptr<VirtualSystemTouch> touch;
    WebSocketTestServer server;
    std::shared_ptr<BridgeRunner> runner;
    // Guards lines, which the bridge's log callback fills, possibly on another thread, while the
    // tests poll it.
    std::mutex linesLock;
    std::vector<std::string> lines;
    std::unique_ptr<MappingWindow> window;
    std::vector<std::string> saved;
    std::vector<std::string> chosen;

    void SetUp() override {
        root.write(RepoPaths::profileFile, shipped(RepoPaths::profileFile));
        root.write(RepoPaths::controlsFile, shipped(RepoPaths::controlsFile));
        mappingPath = root.write(RepoPaths::mappingFile, shipped(RepoPaths::mappingFile));
        std::error_code error;
        // The backup folder does not depend on the temporary root, so what one test left there
        // would still be there for the next. The error code keeps a failed removal from throwing.
        fs::remove_all(mappingBackupFolder(), error);
    }

    // The bridge stops first, because its callbacks reach into the window and the fixture's lines.
    // The window and the Touch follow, and the MIDI system is deselected last, once nothing here
    // uses it.
    void TearDown() override {
        if (runner) {
            runner->stop();
            runner.reset();
        }
        window.reset();
        touch.reset();
        useMidiSystem(nullptr);
    }

    RepoPaths paths() const { return RepoPaths::resolve(root.path()).value(); }

    // `installed`: the mappings that came with Ostrel are a package's, edited as the user's copies.
    void openWindow(bool installed = false) {
        MappingWindow::Hooks hooks;
        // Saving and reloading are joined here and not in the window: the hook passes the path on,
        // and a running bridge is told to load the file again. Most tests run without a bridge,
        // hence the check.
        hooks.saved = [this](const std::string& path) {
            saved.push_back(path);
            if (runner) {
                runner->reload();
            }
        };
        hooks.chosen = [this](const std::string& name) {
            chosen.push_back(name);
        };
        window = std::make_unique<MappingWindow>(paths(), MappingFolder::of(root.path(), installed),
                                                 std::move(hooks));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The bridge on a simulated Touch, handing what it plays to the window on the main thread
    // as the app does.
    void startBridge() {
        // The simulated Touch has to exist before the runner is created and started, as it is what
        // the bridge is to find.
        touch = VirtualSystemTouch::onProcessMidiSystem();
        BridgeOptions options;
        // The test server takes the emulator's place and keeps what it receives for
        // emulatorGotPress.
        options.serverURL = server.url();
        options.rootPath = root.path();
        options.lights = false;
        runner = BridgeRunner::create(options);
        runner->log = [this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        };
        // Call openWindow first: this takes the window as it is now, and with none the packets
        // would be dropped. The QPointer turns null when the window is destroyed.
        QPointer<MappingWindow> target = window.get();
        // Runs wherever the bridge delivers packets, while widgets may be touched only on the main
        // thread. So the packet is copied into a queued call on the application object.
        runner->onTouchPacket = [target](PortRole role, const Bytes& bytes) {
            QMetaObject::invokeMethod(
                qApp,
                [target, role, bytes] {
                    // Checked when the queued call runs, not when it was posted, since the window
                    // may have gone in between.
                    if (target) {
                        target->touchPacket(role, bytes);
                    }
                },
                Qt::QueuedConnection);
        };
        ASSERT_TRUE(runner->start().has_value());
        // A first message at the server shows that the connection is up, so a press played after
        // this can be expected to arrive.
        ASSERT_TRUE(processUntil([&] { return !server.received().empty(); }));
    }

    // Matches a whole line, not part of one.
    bool logged(const std::string& line) {
        std::lock_guard guard(linesLock);
        return std::ranges::count(lines, line) > 0;
    }
    // The emulator got the press frame of this panel control.
    bool emulatorGotPress(const std::string& control) {
        // Looks the frame up in the configuration as loaded now and searches the messages received
        // so far for its hex text. The whole history counts, so a result says something only for a
        // control not pressed earlier in the test.
        const auto config = loadBridgeConfig(paths());
        const auto frame = config->controls.press(control);
        const std::string hex = R"("hex":")" + hexString(*frame) + R"(")";
        return std::ranges::any_of(server.received(), [&](const std::string& received) {
            return received.find(hex) != std::string::npos;
        });
    }

    template <class T> T& part(const char* name) {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    QTableWidget& table() { return part<QTableWidget>("mappingTable"); }
    // Empty when no row is selected, so it can be polled before the press has reached the window.
    std::string selectedControl() {
        const auto selected = table().selectedItems();
        return selected.isEmpty() ? "" : selected.front()->text().toStdString();
    }
    // Finds the row by its control name and returns one cell of it. An unknown name is recorded as
    // a failure without ending the test, because the function has to return a value.
    std::string cellOf(const std::string& control, int column) {
        for (int row = 0; row < table().rowCount(); ++row) {
            if (table().item(row, 0)->text().toStdString() == control) {
                return table().item(row, column)->text().toStdString();
            }
        }
        ADD_FAILURE() << control;
        return "";
    }
    void select(const std::string& control) {
        // Exact matching matters: by substring, REC would also find a cell such as "macro: REC,
        // PLAY".
        const auto found = table().findItems(QString::fromStdString(control), Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << control;
        table().selectRow(found.front()->row());
    }
    // The two halves of the editor name their parts alike, with "does" or "withShift" in front, so
    // "does" here finds doesKind. The type and warnings helpers build their names the same way.
    void chooseKind(const char* layer, const char* kind) {
        auto& box = part<QComboBox>((std::string(layer) + "Kind").c_str());
        box.setCurrentIndex(box.findText(kind));
    }
    // Clears the field and then types key by key, so the window goes through the unfinished texts
    // as it would with a user.
    void type(const char* layer, const QString& text) {
        auto& search = part<QLineEdit>((std::string(layer) + "Search").c_str());
        search.clear();
        QTest::keyClicks(&search, text);
    }
    std::string warnings(const char* layer) {
        return part<QLabel>((std::string(layer) + "Warnings").c_str()).text().toStdString();
    }
    void click(const char* name) { QTest::mouseClick(&part<QPushButton>(name), Qt::LeftButton); }
    // Triggers the action without going through a menu or shortcut. A disabled action does nothing
    // when triggered.
    void trigger(const char* name) { part<QAction>(name).trigger(); }
    std::string status() { return part<QLabel>("mappingStatus").text().toStdString(); }
};

TEST_F(MappingWindowTest, APressFindsItsRowAndAPickedTargetIsSavedAndPlayedWithoutARestart) {
    // The window comes first, because startBridge ties the packets to the window that exists then.
    openWindow();
    startBridge();
    touch->play(PortRole::Public, tapTempoDown);
    touch->play(PortRole::Public, tapTempoUp);
    // The press passes through the MIDI system, the bridge and a queued call, so events are
    // processed until the row is selected.
    ASSERT_TRUE(processUntil([&] { return selectedControl() == "TAP TEMPO"; }));
    // The bridge played it all the same.
    ASSERT_TRUE(processUntil([&] { return emulatorGotPress("TAP TEMPO"); }));

    chooseKind("does", "Panel control");
    type("does", "STEP SE");
    // As typed, in the loader's words; the search keeps the name it would pick listed.
    EXPECT_EQ(
        warnings("does"),
        R"(mapping TAP TEMPO: Sample control "STEP SE" is not in controls.json (entry ignored))");
    // Lower case is enough to find the control; the table below shows it in the spelling of
    // controls.json.
    type("does", "step seq");
    EXPECT_EQ(warnings("does"), "");
    // Apply changes the document and the table; the file is written, and the saved hook called, by
    // the save action after it.
    click("applyEntry");
    EXPECT_EQ(cellOf("TAP TEMPO", doesColumn), "STEP SEQ");
    trigger("saveMapping");
    ASSERT_EQ(saved, std::vector{mappingPath});

    // Reads the saved file with the loader the bridge uses, to show that the entry is accepted
    // without a warning.
    const auto loaded = loadBridgeConfig(paths());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->warnings.empty());
    // The next press has to wait for this line, or the bridge could still play it by the old
    // mapping.
    ASSERT_TRUE(processUntil([&] { return logged("Mapping reloaded"); }));
    touch->play(PortRole::Public, tapTempoDown);
    touch->play(PortRole::Public, tapTempoUp);
    EXPECT_TRUE(processUntil([&] { return emulatorGotPress("STEP SEQ"); }));
}

TEST_F(MappingWindowTest, AMacroIsEditedAsAListOfStepsAndRoundTrips) {
    openWindow();
    select("REC");
    auto& steps = part<QListWidget>("withShiftSteps");
    EXPECT_EQ(steps.count(), 2); // REC, PLAY
    // The list goes from REC, PLAY to PLAY by removing row 0, then to PLAY, STOP by adding, and
    // moving row 1 up gives STOP, PLAY.
    steps.setCurrentRow(0);
    click("withShiftRemoveStep");
    type("withShift", "STOP");
    click("withShiftAddStep");
    steps.setCurrentRow(1);
    click("withShiftStepUp"); // STOP before PLAY
    type("withShift", "NOPE");
    click("withShiftAddStep");
    EXPECT_EQ(warnings("withShift"),
              R"(mapping REC: Sample control "NOPE" is not in controls.json (entry ignored))");
    // NOPE was added at the end, so it is row 2 behind STOP and PLAY; with it gone the warning
    // goes too.
    steps.setCurrentRow(2);
    click("withShiftRemoveStep");
    EXPECT_EQ(warnings("withShift"), "");
    click("applyEntry");
    EXPECT_EQ(cellOf("REC", shiftColumn), "macro: STOP, PLAY");
    trigger("saveMapping");

    // Opened anew from disk, so this checks what was written and not what the window holds. The
    // action without SHIFT has to be unchanged.
    const MappingDocument reopened = MappingDocument::open(paths());
    auto rec = std::ranges::find(reopened.rows(), "REC", &MappingRow::control);
    ASSERT_NE(rec, reopened.rows().end());
    EXPECT_EQ(rec->shiftAction, MappingAction::macro({"STOP", "PLAY"}));
    EXPECT_EQ(rec->action, MappingAction::send("REC"));

    // Undo and Redo in the window.
    trigger("undoMapping");
    EXPECT_EQ(cellOf("REC", shiftColumn), "macro: REC, PLAY");
    trigger("redoMapping");
    EXPECT_EQ(cellOf("REC", shiftColumn), "macro: STOP, PLAY");
}

// A save is reported through the hook even with nothing edited, but it must not reformat the text.
TEST_F(MappingWindowTest, ASaveWithoutAnEditLeavesTheFileByteForByte) {
    const std::string before = readFileText(mappingPath).value();
    openWindow();
    trigger("saveMapping");
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFileText(mappingPath).value(), before);
}

// OSTREL_APP_SCREENSHOTS=<folder> keeps the screenshot of the window there.
TEST_F(MappingWindowTest, ABrokenEntryShowsTheLoadersWarningBesideIt) {
    std::string text = shipped(RepoPaths::mappingFile);
    const std::string good = R"("COPY": {"send": "COPY"})";
    // If the shipped mapping no longer has this entry in exactly this spelling, find gives npos
    // and replace throws, so the test can't pass on an unbroken file.
    text.replace(text.find(good), good.size(), R"("COPY": {"send": "KOPY"})");
    // Written before the window opens, so the warning comes from loading and not from an edit.
    root.write(RepoPaths::mappingFile, text);
    openWindow();
    EXPECT_EQ(cellOf("COPY", warningColumn),
              R"(mapping COPY: Sample control "KOPY" is not in controls.json (entry ignored))");
    EXPECT_EQ(cellOf("PLAY", warningColumn), "");
    // The window as a user sees it, with a macro under SHIFT in the editor.
    select("REC");
    EXPECT_TRUE(savedWithContent(window->grab().toImage(),
                                 screenshotFolder(root.path()) + "/mapping-window.png"));
}

TEST_F(MappingWindowTest, AFailedSaveSaysWhyAndKeepsTheEdits) {
    const std::string before = readFileText(mappingPath).value();
    openWindow();
    select("COPY");
    type("does", "ERASE");
    click("applyEntry");
    // Where the backups go is taken by a file.
    fs::create_directories(fs::path(mappingBackupFolder()).parent_path());
    // With a plain file standing where the folder should be, the backup can't be made. The stream
    // is a temporary, so the file is closed by the end of the line.
    std::ofstream(mappingBackupFolder()) << "";
    trigger("saveMapping");
    // Cleared away at once, so that the second save below can succeed.
    fs::remove(mappingBackupFolder());
    EXPECT_EQ(status(), "Not saved: cannot keep a backup in " + mappingBackupFolder() + ": " +
                            mappingBackupFolder() + " is not a folder");
    EXPECT_EQ(cellOf("COPY", doesColumn), "ERASE");
    EXPECT_TRUE(window->document().modified());
    // The failed backup stopped the save before the mapping itself was written.
    EXPECT_EQ(readFileText(mappingPath).value(), before);
    EXPECT_TRUE(saved.empty());
    // The edits are still held, so the same save goes through once the obstacle is gone, and the
    // hook is called for the first time.
    trigger("saveMapping");
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(MappingWindowTest, AMappingThatFailsToLoadOpensReadOnlyWithTheLoadersError) {
    // JSON cut off after the colon. The expected message is taken from the loader itself, so its
    // wording is not repeated here.
    root.write(RepoPaths::mappingFile, R"({"buttons": )");
    const auto expected = loadBridgeConfig(paths());
    ASSERT_FALSE(expected.has_value());
    openWindow();
    EXPECT_EQ(status(), "Read-only: " + expected.error().description());
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_FALSE(part<QAction>("saveMapping").isEnabled());
    EXPECT_EQ(readFileText(mappingPath).value(), R"({"buttons": )");
}

TEST_F(MappingWindowTest, AFileChangedOnDiskWhileEditsAreHeldIsNotOverwrittenUnasked) {
    openWindow();
    select("COPY");
    type("does", "ERASE");
    click("applyEntry");
    // One more line break changes the bytes but not the meaning, so the file still loads and can
    // be told from the shipped one.
    const std::string byHand = shipped(RepoPaths::mappingFile) + "\n";
    root.write(RepoPaths::mappingFile, byHand);
    auto& banner = part<QWidget>("diskChanged");
    ASSERT_TRUE(processUntil([&] { return banner.isVisible(); }));
    // With the banner showing, a save writes nothing. Keep is the explicit answer that lets the
    // next save replace the file.
    trigger("saveMapping");
    EXPECT_EQ(readFileText(mappingPath).value(), byHand);
    click("diskKeep");
    trigger("saveMapping");
    EXPECT_EQ(readFileText(mappingPath).value(), window->document().text());
    EXPECT_EQ(cellOf("COPY", doesColumn), "ERASE");

    // Reload gives the file's own text back, the edits gone.
    select("COPY");
    type("does", "UNDO");
    click("applyEntry");
    // The last save put the window's own text on disk, so writing the hand-made text again is a
    // new outside change.
    root.write(RepoPaths::mappingFile, byHand);
    ASSERT_TRUE(processUntil([&] { return banner.isVisible(); }));
    click("diskReload");
    EXPECT_EQ(window->document().text(), byHand);
    EXPECT_EQ(cellOf("COPY", doesColumn), "COPY");
}

TEST_F(MappingWindowTest, SavedAsANewMappingWhichIsThenInUse) {
    openWindow();
    select("COPY");
    type("does", "ERASE");
    click("applyEntry");
    // Another mapping is not chosen over unsaved edits.
    EXPECT_FALSE(window->choose("default.json"));
    EXPECT_EQ(status(), MappingWindow::unsavedChoiceText);
    EXPECT_FALSE(window->saveAs("../outside.json"));
    EXPECT_FALSE(window->saveAs("default.json")); // exists
    // Writes the held edits to the new file and switches to it, leaving default.json as shipped.
    ASSERT_TRUE(window->saveAs("live.json"));
    EXPECT_EQ(chosen, std::vector<std::string>{"live.json"});
    EXPECT_EQ(window->document().path(), root.path() + "/mappings/live.json");
    EXPECT_EQ(readFileText(root.path() + "/mappings/live.json").value(), window->document().text());
    EXPECT_EQ(readFileText(mappingPath).value(), shipped(RepoPaths::mappingFile));

    // The edits are saved in live.json by now, so the switch back is allowed, and COPY shows its
    // shipped target again.
    ASSERT_TRUE(window->choose("default.json"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"live.json", "default.json"}));
    EXPECT_EQ(cellOf("COPY", doesColumn), "COPY");
}

// Installed, the mapping that came with Ostrel is the package's: Save leaves it as it is and
// keeps the edits as the user's own copy, in use under the same name from then on; the next Save
// writes the copy.
TEST_F(MappingWindowTest, AnInstalledMappingIsSavedAsTheUsersOwnCopy) {
    const std::string copy = MappingFolder::of(root.path()).userFolder + "/default.json";
    // A copy left from before would be used in place of the package's mapping, so it is removed
    // here and again at the end.
    fs::remove(copy);
    openWindow(true);
    select("COPY");
    type("does", "ERASE");
    click("applyEntry");
    ASSERT_TRUE(window->save()) << status();
    EXPECT_EQ(status(), "Saved as your own copy: " + copy);
    EXPECT_EQ(readFileText(mappingPath).value(), shipped(RepoPaths::mappingFile));
    EXPECT_EQ(readFileText(copy).value(), window->document().text());
    EXPECT_EQ(window->document().path(), copy);
    EXPECT_EQ(chosen, std::vector<std::string>{"default.json"});
    EXPECT_EQ(MappingFolder::of(root.path(), true).pathFor("default.json"), copy);
    // The name is listed once, though the package and the user's folder both hold a default.json.
    EXPECT_EQ(MappingFolder::of(root.path(), true).names(),
              std::vector<std::string>{"default.json"});

    select("COPY");
    type("does", "UNDO");
    click("applyEntry");
    ASSERT_TRUE(window->save()) << status();
    EXPECT_EQ(status(), "Saved " + copy);
    // The first save made the copy and was reported through the chosen hook; just the second, to
    // the copy now in use, counts as a plain save.
    EXPECT_EQ(saved, std::vector<std::string>{copy});
    EXPECT_EQ(readFileText(copy).value(), window->document().text());
    EXPECT_EQ(cellOf("COPY", doesColumn), "UNDO");
    EXPECT_EQ(readFileText(mappingPath).value(), shipped(RepoPaths::mappingFile));
    fs::remove(copy);
}

} // namespace
} // namespace ostrel::testing
