/*
 * Checks the small helpers behind the touch screen: numbers and frames as text, the vertical flip
 * between desktop coordinates, the choice of display, Chrome's arguments and program search, and
 * the diagnostics log line. They build on each other, as Chrome's window position is a flipped
 * frame with its fractions cut off. Only the program search touches the disk, in a temporary
 * folder.
 */
#include "app/AudioDiagnostics.h"
#include "app/ChromeMode.h"
#include "app/DisplayChoice.h"
#include "app/Geometry.h"
#include "config/DecimalText.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace ostrel::testing {
namespace {

TEST(GeometryTest, NumbersPrintWithAtLeastOneDecimal) {
    EXPECT_EQ(decimalText(2287), "2287.0");
    EXPECT_EQ(decimalText(-800), "-800.0");
    EXPECT_EQ(decimalText(0.1), "0.1");
    EXPECT_EQ(decimalText(1280.6), "1280.6");
    // Negative zero keeps its sign here, while the truncated form below gives a plain "0" for
    // -0.5: it cuts towards zero and drops the sign with the fraction.
    EXPECT_EQ(decimalText(-0.0), "-0.0");
    EXPECT_EQ(frameText({1920, -800, 1280, 800}), "(1920.0, -800.0, 1280.0, 800.0)");
    EXPECT_EQ(truncatedText(1280.6), "1280");
    EXPECT_EQ(truncatedText(-0.5), "0");
}

TEST(GeometryTest, TheDesktopFlipIsItsOwnInverse) {
    // A primary display whose desktop top is not 0, and the Touch to its right, top-aligned.
    const Rect primary{0, 100, 1920, 1080};
    const Rect touch{1920, 100, 1280, 800};
    EXPECT_EQ(flipVertical(primary, primary), (Rect{0, 0, 1920, 1080}));
    // The new y is the primary's far edge less the frame's: (100 + 1080) - (100 + 800) = 280.
    // Flipping again gives 1180 - (280 + 800) = 100, the y it began with.
    EXPECT_EQ(flipVertical(touch, primary), (Rect{1920, 280, 1280, 800}));
    EXPECT_EQ(flipVertical(flipVertical(touch, primary), primary), touch);
}

TEST(DisplayChoiceTest, NameFirstThenASecond1280x800Display) {
    // The primary comes first in each list and has the Touch's size itself, so a choice by size
    // that failed to skip it would show at once.
    const Display primary{"Built-in", {0, 0, 1280, 800}};
    const Display generic{"DELL 1280", {1280, 0, 1280.6, 800.9}};
    const Display named{"akai mpc touch (2)", {-1280, 0, 1024, 600}};
    const Display byModel{"HDMI-2", {2560, 0, 1280, 800}, "AKAI MPC Touch"};
    struct Case {
        std::vector<Display> displays;
        std::optional<Display> chosen;
    };
    // A name or model holding "MPC Touch", in upper or lower case, decides whatever the size:
    // `named` is only 1024x600. Size counts only when none matches, with fractions cut off, so
    // 1280.6 by 800.9 passes and 1281 by 800 does not.
    const std::vector<Case> cases{
        {{primary, generic, named}, named}, // the name wins over an earlier 1280x800
        {{primary, generic}, generic},      // truncated sizes count
        {{primary}, std::nullopt},          // never the primary by size
        {{primary, {"HDMI", {0, 0, 1281, 800}}}, std::nullopt},
        {{named}, named}, // a named primary is still the Touch
        {{}, std::nullopt},
        // On Linux a real Touch is named by its connector; its monitor model says what it is,
        // even beside a generic monitor of the same size.
        {{primary, generic, byModel}, byModel},
        {{primary, {"DP-1", {1280, 0, 1280, 800}, "DELL P1913"}},
         Display{"DP-1", {1280, 0, 1280, 800}, "DELL P1913"}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(touchDisplay(cases[index].displays), cases[index].chosen);
    }
}

TEST(DisplayChoiceTest, StatusAndLaunchLines) {
    // The status cuts fractions off, while the line of displays keeps a decimal. A model stands in
    // brackets only where there is one.
    EXPECT_EQ(touchDisplayStatus({"MPC Touch", {1920, 0, 1280.6, 800}}),
              "Touch display: MPC Touch \u00B7 1280\u00D7800");
    EXPECT_EQ(displaysLine({{"HDMI-1", {0, 0, 1920, 1080}}, {"MPC Touch", {1920, 280, 1280, 800}}}),
              "Displays: HDMI-1: (0.0, 0.0, 1920.0, 1080.0); MPC Touch: (1920.0, 280.0, 1280.0, "
              "800.0)");
    EXPECT_EQ(displaysLine({{"HDMI-1", {0, 0, 1920, 1080}, "AKAI MPC Touch"}}),
              "Displays: HDMI-1 [AKAI MPC Touch]: (0.0, 0.0, 1920.0, 1080.0)");
    EXPECT_EQ(displaysLine({}), "Displays: ");
}

TEST(ChromeModeTest, ArgumentsPlaceTheWindowOnTheTouchDisplay) {
    // Frames measure y upwards and Chrome downwards: 1080 - (280 + 800) = 0 for the first, 1080 -
    // (-800 + 800) = 1080 for the second. Fractions are cut, -100.7 to -100, and the slash ending
    // "/var/tmp/" is not doubled.
    const Rect primary{0, 0, 1920, 1080};
    // Right of the primary, top-aligned.
    EXPECT_EQ(ChromeMode::arguments("/tmp", 4242, {1920, 280, 1280, 800}, primary),
              (std::vector<std::string>{"--user-data-dir=/tmp/ostrel-chrome-4242",
                                        "--app=http://127.0.0.1:8765/touch",
                                        "--window-position=1920,0", "--window-size=1280,800"}));
    // Below the primary, left of its edge, with fractions.
    EXPECT_EQ(ChromeMode::arguments("/var/tmp/", 7, {-100.7, -800, 1280.9, 800}, primary),
              (std::vector<std::string>{"--user-data-dir=/var/tmp/ostrel-chrome-7",
                                        "--app=http://127.0.0.1:8765/touch",
                                        "--window-position=-100,1080", "--window-size=1280,800"}));
}

TEST(ChromeModeTest, FindsTheFirstProgramInItsOrderOnThePath) {
    TempDirectory folders;
    auto program = [&](const std::string& relative, bool executable) {
        const std::string path = folders.write(relative, "#!/bin/sh\n");
        // The contents do not matter, since nothing is run. The permissions set here are what
        // tells a program from a plain file.
        std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
        return path;
    };
    const std::string a = folders.path() + "/a";
    const std::string b = folders.path() + "/b";
    const std::string path = a + ":" + b;
    EXPECT_EQ(ChromeMode::find(path), std::nullopt);
    program("a/google-chrome", false); // not executable
    const std::string chromiumBrowser = program("a/chromium-browser", true);
    EXPECT_EQ(ChromeMode::find(path), chromiumBrowser);
    const std::string chromium = program("b/chromium", true);
    // Each name is looked for in all folders before the next name is tried, so "chromium" in b
    // beats "chromium-browser" in a.
    EXPECT_EQ(ChromeMode::find(path), chromium); // earlier in the order, later on the path
    // A folder usually has execute permission too, so that permission alone would let this one
    // pass for the first choice.
    std::filesystem::create_directories(b + "/google-chrome"); // a folder is no program
    EXPECT_EQ(ChromeMode::find(path), chromium);
    EXPECT_EQ(ChromeMode::find(""), std::nullopt);
}

TEST(AudioDiagnosticsTest, CompactSortedWithEscapedSlashes) {
    // Keys are sorted at every depth, "a" before "b" and "url" before "z", and each slash gets a
    // backslash. Array order and values stay.
    EXPECT_EQ(audioDiagnosticsLine(R"({"b": 1, "a": {"url": "ws://h/p", "z": [1.5, null]}})"),
              R"(AUDIO {"a":{"url":"ws:\/\/h\/p","z":[1.5,null]},"b":1})");
    EXPECT_EQ(audioDiagnosticsLine(R"([ "a/b", true ])"), R"(AUDIO ["a\/b",true])");
    // Text, a number and null are valid JSON but hold no fields or items; the last two do not
    // parse. All five give no line.
    for (const char* dropped : {"\"text\"", "3", "null", "{", ""}) {
        SCOPED_TRACE(dropped);
        EXPECT_EQ(audioDiagnosticsLine(dropped), std::nullopt);
    }
}

} // namespace
} // namespace ostrel::testing
