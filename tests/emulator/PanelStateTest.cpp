/*
 * Checks that the panel's state survives a save and a load, and that a damaged file costs no more
 * than its damaged entries. Each test works in a folder of its own, emptied before it and removed
 * after it, and most share one file path there. The state to save comes from a real Panel fed with
 * MIDI bytes, so it holds values a panel can reach.
 */
#include "sim/emulator/PanelState.h"
#include "sim/emulator/Panel.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class PanelStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folders; the removal below clears what an interrupted run with the same id may have
        // left.
        folder = fs::temp_directory_path() /
                 ("ostrel-panel-state-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test loads it.
    void write(const std::string& text) { std::ofstream(path()) << text; }
    std::string path() const { return (folder / "panel-state.json").string(); }

    fs::path folder;
};

// A panel the user has played with: REC latched, bank D, a knob and the wheel moved, a pad lit.
PanelState playedState() {
    Panel panel{testing::shippedControls()};
    panel.receive(Bytes{0x90, 11, 0x7F, 0x80, 11, 0x00});
    for (int i = 0; i < 3; ++i) {
        panel.receive(Bytes{0x90, 2, 0x7F, 0x80, 2, 0x00});
    }
    // The wheel takes relative steps, so 5 moves it from 0 to 5, while the knob is set to 99
    // outright. Note 45 is pad index 45 - 37 = 8, and it stays lit because no note-off follows.
    panel.receive(Bytes{0xB0, 76, 99, 0xB0, 100, 5, 0x99, 45, 30});
    return panel.state();
}

TEST_F(PanelStateFile, SavedStateComesBackOnTheNextStart) {
    const PanelState state = playedState();
    ASSERT_EQ(state.bank, 3);
    ASSERT_TRUE(savePanelState(state, path()).has_value());

    auto loaded = loadPanelState(path());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, state);

    Panel next{testing::shippedControls()};
    // Restoring drops the light of a held momentary button, so the states match only because
    // playedState releases PAD BANK after each press.
    next.restore(*loaded);
    EXPECT_EQ(next.state(), state);
}

TEST_F(PanelStateFile, SaveReplacesTheFileWholeAndLeavesNothingBehind) {
    write("old contents");
    // The reader must open before the save: its handle stays on the old file after a replacement,
    // whereas a rewrite in place would show through it.
    std::ifstream reader(path()); // open across the save, as a reader racing it would be
    ASSERT_TRUE(savePanelState(playedState(), path()).has_value());

    // The old file was replaced by a new one, not rewritten in place.
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "old contents");
    EXPECT_EQ(loadPanelState(path()), playedState());
    std::vector<fs::path> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    EXPECT_EQ(entries, std::vector<fs::path>{folder / "panel-state.json"});
}

TEST_F(PanelStateFile, SaveCreatesAMissingFolderAndReportsAFailure) {
    const std::string nested = (folder / "a" / "b" / "state.json").string();
    EXPECT_TRUE(savePanelState(PanelState{}, nested).has_value());
    EXPECT_EQ(loadPanelState(nested), PanelState{});

    write("a file, not a folder");
    // The parent of this path is a regular file, so the save fails whatever permissions the test
    // runs with.
    const std::string impossible = path() + "/state.json";
    auto result = savePanelState(PanelState{}, impossible);
    ASSERT_FALSE(result.has_value());
    // With position 0, rfind tries only the start of the text, so this is a prefix check that
    // leaves the rest of the message free.
    EXPECT_EQ(result.error().description().rfind("cannot save the panel state to " + impossible, 0),
              0u)
        << result.error().description();
}

TEST_F(PanelStateFile, UnusableFilesMeanAFreshPanel) {
    EXPECT_EQ(loadPanelState(path()), std::nullopt); // missing
    EXPECT_EQ(loadPanelState(folder.string()), std::nullopt);
    for (const char* text : {"", "{\"bank\":", "[]", "\"A\""}) {
        write(text);
        EXPECT_EQ(loadPanelState(path()), std::nullopt) << text;
    }
}

TEST_F(PanelStateFile, MalformedEntriesAreSkippedOneByOne) {
    // Unknown bank letters, non-numeric keys and out-of-range or fractional levels are dropped,
    // while a level of 0 is kept. Skipped pads still use up their place, so the fifth entry lands
    // in pads[4].
    write(R"({
        "bank": "Z",
        "leds": {"1": 2, "x": 1, "3": "on", "4": 500, "-5": 1, "6": 1.5, "7": 0},
        "pads": [[1, 2, 3], [1, 2], "red", [1, 2, 300], [4, 5, 6]],
        "values": {"TUNE": 64, "PAN": "left", "DATA": -1}
    })");
    auto state = loadPanelState(path());
    ASSERT_TRUE(state.has_value());
    PanelState expected;
    expected.leds = {{1, 2}, {7, 0}};
    expected.pads[0] = {1, 2, 3};
    expected.pads[4] = {4, 5, 6};
    expected.values = {{"TUNE", 64}};
    EXPECT_EQ(*state, expected);

    // A section of the wrong JSON type is ignored as a whole without spoiling the bank beside it.
    write(R"({"bank": "C", "leds": [], "pads": {}, "values": 3})");
    PanelState bankOnly;
    bankOnly.bank = 2;
    EXPECT_EQ(loadPanelState(path()), bankOnly);
}

} // namespace
} // namespace ostrel
