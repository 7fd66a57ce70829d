// The mapping window's model without its widgets: the profile's controls as rows in the mapping's
// terms, edits that touch only their own bytes, the loader's warnings, undo, and saving safely.
#include "app/MappingDocument.h"
#include "app/MappingFileSave.h"
#include "app/MappingFolder.h"
#include "config/ConfigLoading.h"
#include "config/FileText.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// Read from the source tree. A file that cannot be read gives empty text, which then shows up as a
// mapping or profile that fails to load.
std::string shipped(const std::string& relative) {
    return readFileText(std::string(OSTREL_SOURCE_DIR) + "/" + relative).value_or("");
}

// The line ends are dropped, and a newline at the very end adds no empty line, so two texts that
// differ only there compare equal.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> split;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        split.push_back(line);
    }
    return split;
}

// Each test works on copies of the files Ostrel comes with, in a folder of its own, so it can edit
// and break them freely. The expected rows and lines follow those files: a change to the shipped
// mapping or profile may need one here.
class MappingDocumentTest : public ::testing::Test {
protected:
    TempDirectory root;
    TempDirectory state;
    // Built from `state`, so it has to stay below it. The folder itself is not made here; the
    // tests rely on the first backup to create it.
    std::string backups = state.path() + "/mapping-backups";
    std::string mappingPath;

    void SetUp() override {
        root.write(RepoPaths::profileFile, shipped(RepoPaths::profileFile));
        root.write(RepoPaths::controlsFile, shipped(RepoPaths::controlsFile));
        mappingPath = root.write(RepoPaths::mappingFile, shipped(RepoPaths::mappingFile));
    }

    RepoPaths paths() const { return RepoPaths::resolve(root.path()).value(); }
    MappingDocument open() const { return MappingDocument::open(paths()); }
    std::string onDisk() const { return readFileText(mappingPath).value_or("<unreadable>"); }

    // A control that is not found fails the test and gives the number of rows, one past the last
    // index. rowOf() then throws from at() instead of reading beyond the end.
    static std::size_t row(const MappingDocument& document, const std::string& control) {
        const auto& rows = document.rows();
        auto it = std::ranges::find(rows, control, &MappingRow::control);
        EXPECT_NE(it, rows.end()) << control;
        return static_cast<std::size_t>(it - rows.begin());
    }
    // The result refers to a row inside the document, so look it up again after an edit rather
    // than keep it.
    static const MappingRow& rowOf(const MappingDocument& document, const std::string& control) {
        return document.rows().at(row(document, control));
    }
};

TEST_F(MappingDocumentTest, EveryControlOfTheProfileInTheMappingsTerms) {
    const MappingDocument document = open();
    ASSERT_FALSE(document.readOnly()) << *document.loadError();
    struct Expected {
        const char* control;
        MappingRow::Kind kind;
        const char* does;
        const char* withShift;
    };
    using Kind = MappingRow::Kind;
    // A send reads as the control's name alone, a macro as "macro: " and its steps, and what the
    // bridge does itself as "bridge: " and a description. BANK B gives pad bank F with SHIFT, four
    // banks further on. Entries with nothing for SHIFT leave that text empty.
    for (const Expected& e : std::vector<Expected>{
             {"PLAY", Kind::button, "PLAY", "PLAY START"},
             {"REC", Kind::button, "REC", "macro: REC, PLAY"},
             {"SHIFT", Kind::button, "SHIFT", ""},
             {"BANK B", Kind::button, "bridge: pad bank B", "bridge: pad bank F"},
             {"FULL LEVEL", Kind::button, "bridge: full level", ""},
             {"SPARE 1", Kind::spare, "STEP SEQ", ""},
             {"SPARE 4", Kind::spare, "PAD MUTE", ""},
             {"TC", Kind::spare, "TIMING CORRECT", ""},
             {"PAD 16", Kind::pad, "its own note (pads pass through)", ""},
             {"Q4", Kind::qlink, "VOLUME", "PAN"},
             {"DATA WHEEL", Kind::wheel, "DATA", ""},
         }) {
        const MappingRow& found = rowOf(document, e.control);
        EXPECT_EQ(found.kind, e.kind) << e.control;
        EXPECT_EQ(found.does, e.does) << e.control;
        EXPECT_EQ(found.doesWithShift, e.withShift) << e.control;
        EXPECT_TRUE(found.warnings.empty()) << e.control;
    }
    // A Q-Link's touch sensor is its knob's row, not one of its own.
    EXPECT_EQ(std::ranges::count(document.rows(), "Q1 TOUCH", &MappingRow::control), 0);
    // The parts add up to 46, so sensors listed as rows of their own would be noticed here as
    // well.
    EXPECT_EQ(document.rows().size(), 20u + 5u + 16u + 4u + 1u);
}

TEST_F(MappingDocumentTest, ABrokenEntryShowsTheLoadersOwnWarning) {
    std::string text = onDisk();
    const std::string good = R"("TAP TEMPO": {"send": "TAP TEMPO"})";
    // The edits are made in the text, so the snippets must match the shipped file to the letter.
    // Once one is reworded, find() gives npos and replace() throws.
    text.replace(text.find(good), good.size(),
                 R"("TAP TEMPO": {"send": "TAP TEMPO", "shift": {"macro": ["NOPE"]}})");
    // An entry the profile has no control for is still read, and warned about.
    const std::string stop = R"("STOP": {"send": "STOP"},)";
    text.replace(text.find(stop), stop.size(), std::string(stop) + R"("Q-TIP": {"send": "SWAB"},)");
    std::string order = R"("order": ["STEP SEQ")";
    text.replace(text.find(order), order.size(), R"("order": ["GONE", "STEP SEQ")");
    root.write(RepoPaths::mappingFile, text);

    const MappingDocument document = open();
    auto loaded = loadBridgeConfig(paths());
    ASSERT_TRUE(loaded.has_value());
    // One for each edit: a macro step, an entry outside the profile and a name in the spares'
    // order. The count makes sure the loop below has all three to look for.
    ASSERT_EQ(loaded->warnings.size(), 3u);
    EXPECT_EQ(
        rowOf(document, "TAP TEMPO").warnings,
        std::vector{std::string(
            R"(mapping TAP TEMPO: Sample control "NOPE" is not in controls.json (entry ignored))")});
    // This warning names the list, not a control, so the document must choose a row to show it on.
    // That is the first spare's.
    EXPECT_EQ(rowOf(document, "SPARE 1").warnings,
              std::vector{std::string(
                  R"(mapping spares.order: Sample control "GONE" is not in controls.json)")});
    // A warning that fits no row would be lost to the user, so each one the loader gives has to be
    // on at least one.
    for (const std::string& warning : loaded->warnings) {
        EXPECT_TRUE(std::ranges::any_of(document.rows(), [&](const MappingRow& row) {
            return std::ranges::find(row.warnings, warning) != row.warnings.end();
        })) << warning;
    }
    EXPECT_FALSE(rowOf(document, "Q-TIP").inProfile);
    EXPECT_EQ(rowOf(document, "Q-TIP").does, "SWAB");
    // The skipped spare control does not shift the spares off what the bridge gives them.
    EXPECT_EQ(rowOf(document, "SPARE 1").does, "STEP SEQ");
}

TEST_F(MappingDocumentTest, WarningsComeAsAnActionIsChosenBeforeItIsApplied) {
    const MappingDocument document = open();
    const std::size_t play = row(document, "PLAY");
    // The flag before the action says which half of the entry is meant: true for the one with
    // SHIFT, false for the plain one. The warning is worded as the loader would word it after the
    // edit.
    EXPECT_EQ(
        document.warningsWith(play, true, MappingAction::macro({"STOP", "PLAY STAR"})),
        std::vector{std::string(
            R"(mapping PLAY: Sample control "PLAY STAR" is not in controls.json (entry ignored))")});
    EXPECT_TRUE(
        document.warningsWith(play, true, MappingAction::macro({"STOP", "PLAY START"})).empty());
    // A spare's action is kept in the list spares.order, so the warning names that list even
    // though one row was asked about.
    EXPECT_EQ(document.warningsWith(row(document, "SPARE 2"), false, MappingAction::send("X")),
              std::vector{std::string(
                  R"(mapping spares.order: Sample control "X" is not in controls.json)")});
    EXPECT_EQ(document.text(), onDisk()); // nothing applied
}

TEST_F(MappingDocumentTest, AnAssignedTargetSavesToAFileThatLoadsWithNoWarning) {
    const std::string before = onDisk();
    MappingDocument document = open();
    ASSERT_TRUE(
        document.setAction(row(document, "TAP TEMPO"), false, MappingAction::send("STEP SEQ")));
    // For a spare the edit replaces a name in the shared list, the first one here, where a button
    // has an entry of its own.
    ASSERT_TRUE(document.setAction(row(document, "SPARE 1"), false, MappingAction::send("SAVE")));
    EXPECT_EQ(rowOf(document, "TAP TEMPO").does, "STEP SEQ");
    EXPECT_TRUE(document.modified());
    ASSERT_TRUE(document.save(backups));

    // Read back with the bridge's own loader, so the saved file is judged by what the bridge will
    // make of it and not by the document's view.
    auto loaded = loadBridgeConfig(paths());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->warnings.empty());
    EXPECT_EQ(loaded->mapping.buttons.at("TAP TEMPO")->send, "STEP SEQ");
    EXPECT_EQ(loaded->mapping.spareOrder.front(), "SAVE");
    // Only the two edited lines differ; the comment and every other line are as they were.
    const auto old = lines(before), now = lines(onDisk());
    // The loop below reads both lists by one index, so they must be equally long.
    ASSERT_EQ(old.size(), now.size());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (old[i] != now[i]) {
            changed.push_back(now[i]);
        }
    }
    // The edited lines keep their indent, spacing and comma: an edit replaces the value in the
    // text instead of writing the whole file anew.
    EXPECT_EQ(
        changed,
        (std::vector<std::string>{
            R"(    "TAP TEMPO": {"send": "STEP SEQ"},)",
            R"(    "order": ["SAVE", "PROGRAM EDIT", "TRACK MUTE", "PAD MUTE", "NEXT SEQ"])"}));
    // What counts is the text last saved, so a save ends the modified state although the edits
    // remain.
    EXPECT_FALSE(document.modified());
}

TEST_F(MappingDocumentTest, AMacroAndTheShiftEntryRoundTrip) {
    MappingDocument document = open();
    const std::vector<std::string> steps{"STOP", "REC", "PLAY"};
    ASSERT_TRUE(document.setAction(row(document, "REC"), true, MappingAction::macro(steps)));
    // Banks count from 0, so 7 is the eighth, H.
    ASSERT_TRUE(
        document.setAction(row(document, "STOP"), true, MappingAction::bridgeAction("bank", 7)));
    ASSERT_TRUE(document.save(backups));
    // A second document shows what reached the disk; the first would show its edits even if the
    // save had lost them.
    const MappingDocument reopened = open();
    EXPECT_EQ(rowOf(reopened, "REC").shiftAction, MappingAction::macro(steps));
    // Editing the half with SHIFT must leave the plain action alone.
    EXPECT_EQ(rowOf(reopened, "REC").action, MappingAction::send("REC"));
    EXPECT_EQ(rowOf(reopened, "STOP").doesWithShift, "bridge: pad bank H");
    // Taking the shift entry away leaves the entry's own action.
    ASSERT_TRUE(document.setAction(row(document, "REC"), true, MappingAction::none()));
    // The whole "shift" part goes, with the comma before it, and the entry is again as short as if
    // it had never had one.
    EXPECT_NE(document.text().find(R"("REC": {"send": "REC"},)"), std::string::npos);
    // SHIFT only ever sends: a macro there is refused and changes nothing.
    const std::string text = document.text();
    EXPECT_FALSE(document.setAction(row(document, "SHIFT"), false, MappingAction::macro(steps)));
    EXPECT_EQ(document.text(), text);
}

TEST_F(MappingDocumentTest, ASaveWithoutAnEditOrAfterUndoLeavesTheFileByteForByte) {
    const std::string before = onDisk();
    MappingDocument document = open();
    // No edit has been made, so this save must not reformat the file on its way through.
    ASSERT_TRUE(document.save(backups));
    EXPECT_EQ(onDisk(), before);

    const std::size_t q1 = row(document, "Q1");
    // Two edits, taken back by two undos below. Each setAction() that succeeds is one step.
    ASSERT_TRUE(document.setAction(q1, true, MappingAction::send("PAN")));
    ASSERT_TRUE(document.setAction(row(document, "DATA WHEEL"), false, MappingAction::none()));
    document.undo();
    document.undo();
    EXPECT_FALSE(document.canUndo());
    // Modified is judged by the text and not by the number of edits, so going back to the saved
    // text clears it.
    EXPECT_FALSE(document.modified());
    ASSERT_TRUE(document.save(backups));
    EXPECT_EQ(onDisk(), before);

    document.redo();
    // Redo goes forward in the order the edits were made: Q1's comes back first, and the data
    // wheel's is still waiting.
    EXPECT_EQ(rowOf(document, "Q1").doesWithShift, "PAN");
    EXPECT_TRUE(document.canRedo());
    // A new edit ends what could be redone.
    ASSERT_TRUE(document.setAction(q1, false, MappingAction::send("FILTER")));
    EXPECT_FALSE(document.canRedo());
}

TEST_F(MappingDocumentTest, AFailedSaveSaysWhyAndKeepsTheEdits) {
    const std::string before = onDisk();
    MappingDocument document = open();
    ASSERT_TRUE(document.setAction(row(document, "COPY"), false, MappingAction::send("ERASE")));
    const std::string edited = document.text();
    // Where the backups go is taken by a file: no backup, so no save.
    const std::string blocked = state.write("blocked", "");
    // The backup is made before the mapping is touched, so a failure there leaves the file as it
    // was.
    auto saved = document.save(blocked);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().problem, MappingDocument::SaveProblem::failed);
    EXPECT_EQ(saved.error().message,
              "cannot keep a backup in " + blocked + ": " + blocked + " is not a folder");
    // The folder is gone: the new file cannot be made beside it.
    auto elsewhere = document.saveAs(state.path() + "/missing/other.json", backups);
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().message,
              "cannot save " + state.path() + "/missing/other.json: No such file or directory");
    // Both failures are behind us here: the edits are still in the document and can be saved once
    // the cause is gone.
    EXPECT_EQ(document.text(), edited);
    EXPECT_TRUE(document.modified());
    // A failed saveAs() does not move the document, so the next plain save still goes to the old
    // file.
    EXPECT_EQ(document.path(), mappingPath);
    EXPECT_EQ(onDisk(), before);
    // Looks for names beginning with a dot beside the mapping, such as a half-written file left
    // over from a failed save.
    EXPECT_TRUE(std::ranges::none_of(
        fs::directory_iterator(fs::path(mappingPath).parent_path()),
        [](const auto& entry) { return entry.path().filename().string().starts_with('.'); }));
}

TEST_F(MappingDocumentTest, AFileChangedOnDiskIsNotOverwrittenUnasked) {
    MappingDocument document = open();
    ASSERT_TRUE(document.setAction(row(document, "COPY"), false, MappingAction::send("ERASE")));
    // One more newline is enough: any difference from what was read counts as a change by someone
    // else, even one that means nothing to the loader.
    const std::string byHand = onDisk() + "\n";
    root.write(RepoPaths::mappingFile, byHand);
    auto saved = document.save(backups);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().problem, MappingDocument::SaveProblem::changedOnDisk);
    EXPECT_EQ(onDisk(), byHand);
    // The second argument is the user's consent to overwrite. Without it the same save was refused
    // just above.
    ASSERT_TRUE(document.save(backups, true));
    EXPECT_EQ(onDisk(), document.text());
    // What was overwritten is the newest backup.
    std::vector<fs::path> kept(fs::directory_iterator(backups), fs::directory_iterator{});
    // The refused save kept no backup, so the one here comes from the save that went through.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFileText(kept.front().string()).value_or(""), byHand);
}

TEST_F(MappingDocumentTest, BackupsArePrivateAndTheNewestTenStay) {
    MappingDocument document = open();
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        // Taken before the edit, so it is the text already on disk, the very one the save below
        // has to back up.
        texts.push_back(document.text());
        // The two names alternate, so each round differs from the last saved text and really has
        // something to write.
        ASSERT_TRUE(document.setAction(row(document, "COPY"), false,
                                       MappingAction::send(i % 2 ? "ERASE" : "UNDO")));
        ASSERT_TRUE(document.save(backups));
    }
    struct stat folder {};
    ASSERT_EQ(::stat(backups.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::vector<fs::path> kept(fs::directory_iterator(backups), fs::directory_iterator{});
    // Twelve saves make twelve backups, and the two oldest are gone.
    ASSERT_EQ(kept.size(), mappingBackupsKept);
    std::ranges::sort(kept);
    for (const fs::path& file : kept) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
        // The name begins with the mapping file's own, without its extension.
        EXPECT_TRUE(file.filename().string().starts_with("default-")) << file;
    }
    // Names sort by time: the last is the text before the last save.
    EXPECT_EQ(readFileText(kept.back().string()).value_or(""), texts.back());
    // The saved file keeps the permissions it had.
    struct stat saved {};
    ASSERT_EQ(::stat(mappingPath.c_str(), &saved), 0);
    // Backups are private at 0600, but that must not carry over to the mapping, which others may
    // still read.
    EXPECT_EQ(saved.st_mode & 0777, 0644u);
}

TEST_F(MappingDocumentTest, AMappingThatFailsToLoadOpensReadOnlyWithTheLoadersError) {
    // The first does not parse; the second is valid JSON but a list where an object is needed.
    // Both must end the same way.
    for (const char* broken : {R"({"buttons": {"PLAY": })", "[1, 2]"}) {
        root.write(RepoPaths::mappingFile, broken);
        const auto expected = loadBridgeConfig(paths());
        ASSERT_FALSE(expected.has_value());
        MappingDocument document = open();
        EXPECT_TRUE(document.readOnly());
        // The document repeats the loader's text word for word, so the window and the log cannot
        // give different reasons.
        EXPECT_EQ(document.loadError(), expected.error().description());
        EXPECT_TRUE(document.rows().empty());
        // Even with consent to overwrite, a mapping that could not be read is not saved: there are
        // no rows to write from, and the user's broken text would be lost.
        auto saved = document.save(backups, true);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().problem, MappingDocument::SaveProblem::readOnly);
        EXPECT_EQ(onDisk(), broken);
        // The refusal comes before the backup as well, so not even its folder is made.
        EXPECT_FALSE(fs::exists(backups));
    }
}

TEST_F(MappingDocumentTest, APressOrTurnFindsItsRow) {
    const MappingDocument document = open();
    struct Case {
        RawMessage message;
        std::optional<std::string> control;
    };
    // The first byte holds kind and channel: 0x90 is a note-on and 0xB0 a control change on
    // channel 1, 0x99 a note-on on channel 10, where the pads play. In MIDI a note-on with
    // velocity 0 is a release, so the same note 36 finds BANK B at 0x7F and nothing at 0x00.
    for (const Case& c : std::vector<Case>{
             {{0x90, 36, 0x7F}, "BANK B"},
             {{0x90, 116, 0x40}, "TC"},
             {{0x90, 112, 0x40}, "SPARE 1"},
             {{0xB0, 16, 0x01}, "Q1"},
             {{0x90, 85, 0x7F}, "Q2"}, // touching the knob
             {{0xB0, 100, 0x7F}, "DATA WHEEL"},
             {{0x99, 37, 0x50}, "PAD 1"},
             {{0x90, 36, 0x00}, std::nullopt}, // a release
             {{0x80, 36, 0x40}, std::nullopt},
             {{0x91, 36, 0x7F}, std::nullopt}, // another channel
         }) {
        // The result is an index into the rows, empty when the message belongs to none of them or
        // is no press or turn.
        auto found = rowPlayed(document.rows(), c.message);
        std::optional<std::string> control;
        if (found) {
            control = document.rows().at(*found).control;
        }
        // The bytes are turned into int for the message, since a stream would print them as
        // characters.
        EXPECT_EQ(control, c.control) << int(c.message.status) << " " << int(c.message.d1);
    }
}

TEST(MappingFolder, ListsTheJSONFilesAndTakesOnlyPlainNames) {
    TempDirectory root;
    root.write("mappings/default.json", "{}");
    root.write("mappings/live.json", "{}");
    root.write("mappings/notes.txt", "");
    root.write("mappings/.hidden.json", "{}");
    // A folder whose name ends in .json: the ending alone must not put it in the list.
    fs::create_directories(root.path() + "/mappings/folder.json");
    const MappingFolder folder = MappingFolder::of(root.path());
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"default.json", "live.json"}));
    EXPECT_EQ(folder.pathFor("live.json"), root.path() + "/mappings/live.json");
    // A slash could lead out of the folder, ".json" has nothing before its ending, "live" has no
    // ending, and a leading dot marks a hidden file. All five fall back to the default mapping.
    for (const char* refused : {"../default.json", "a/b.json", ".json", "live", ".hidden.json"}) {
        EXPECT_FALSE(MappingFolder::isMappingName(refused)) << refused;
        EXPECT_EQ(folder.pathFor(refused), root.path() + "/mappings/default.json") << refused;
    }
    // Nothing chosen yet leads to the default as well, so callers always get a path they can try
    // to open.
    EXPECT_EQ(folder.pathFor(std::nullopt), root.path() + "/mappings/default.json");
    // One deleted since it was chosen.
    EXPECT_EQ(folder.pathFor("gone.json"), root.path() + "/mappings/default.json");
}

// The user's own mappings beside those that came with Ostrel: one of the same name stands in for
// it, and a save goes to the user's folder where a checkout's would not.
TEST(MappingFolder, TheUsersOwnStandInForThoseThatCameWithOstrel) {
    TempDirectory dir;
    dir.write("shipped/default.json", "{}");
    dir.write("shipped/live.json", "{}");
    dir.write("own/live.json", "{}");
    dir.write("own/mine.json", "{}");
    // Reading is the same in both rounds; only where a save goes depends on `installed`.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "a checkout");
        const MappingFolder folder{dir.path() + "/shipped", dir.path() + "/own", installed};
        // Both folders in one sorted list, with live.json named once although each has it.
        EXPECT_EQ(folder.names(),
                  (std::vector<std::string>{"default.json", "live.json", "mine.json"}));
        EXPECT_EQ(folder.pathFor("live.json"), dir.path() + "/own/live.json");
        EXPECT_EQ(folder.pathFor("default.json"), dir.path() + "/shipped/default.json");
        EXPECT_EQ(folder.pathFor("gone.json"), dir.path() + "/shipped/default.json");
        // The user already has this one, so it is saved in place, in a checkout too.
        EXPECT_EQ(folder.savePathFor("live.json"), dir.path() + "/own/live.json");
        // default.json exists only among the shipped ones. Installed, the save makes a copy in the
        // user's folder, which then stands in for it; in a checkout it changes the shipped file
        // itself.
        EXPECT_EQ(folder.savePathFor("default.json"),
                  dir.path() + (installed ? "/own/default.json" : "/shipped/default.json"));
        EXPECT_EQ(folder.savePathFor("new.json"),
                  dir.path() + (installed ? "/own/new.json" : "/shipped/new.json"));
    }
    // No folder of the user's yet: the shipped ones alone.
    const MappingFolder none{dir.path() + "/shipped", dir.path() + "/missing", true};
    // A missing folder counts as an empty one and is no error.
    EXPECT_EQ(none.names(), (std::vector<std::string>{"default.json", "live.json"}));

    ScopedVariable config("XDG_CONFIG_HOME", dir.path() + "/config");
    // The user's folder comes from the configuration variable, not from the root passed in.
    EXPECT_EQ(MappingFolder::of("/usr/share/ostrel", true).userFolder,
              dir.path() + "/config/ostrel/mappings");
}

} // namespace
} // namespace ostrel::testing
