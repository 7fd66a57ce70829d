/*
 * Loads the emulator's panel page in headless Chromium and searches the resulting PNG for the
 * colour of a lit pad. A hit sent over the bridge socket changes the panel, and the colour the
 * panel gives for that velocity is scaled to the page's range and measured in the picture. A
 * screenshot taken before the hit is the baseline. Without a browser on PATH the test is skipped.
 */
#include "EmulatorProcess.h"

#include "sim/emulator/Panel.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Tries the PATH folders in order and returns the first match that may be executed. An unset PATH
// reads as empty and finds nothing.
std::optional<std::string> findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

std::optional<Image> readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Image out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    // The format has to be set before this, because PNG_IMAGE_SIZE depends on it: with four bytes
    // per pixel, 1280 by 800 needs 4,096,000 bytes.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// Where the pixels of one colour are, and how many there are.
struct Patch {
    long count = 0;
    double x = 0; // centre
    double y = 0;
};

// A pixel matches when red, green and blue each lie within 4 of the wanted value; alpha is
// ignored. x and y first add up the matching positions and are then divided by the count, so
// matches at x 10 and 12 give a centre of 11. With no match the division is skipped and the centre
// stays 0, 0.
Patch findColour(const Image& image, std::array<int, 3> rgb) {
    Patch patch;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Rows follow each other without padding: in a 1280 pixel wide image, x 2 and y 1
            // start at byte 4 * (1280 + 2) = 5128.
            const std::uint8_t* pixel = &image.rgba[4 * (y * image.width + x)];
            bool close = true;
            for (int c = 0; c < 3; ++c) {
                close = close && std::abs(pixel[c] - rgb[c]) <= 4;
            }
            if (close) {
                ++patch.count;
                patch.x += x;
                patch.y += y;
            }
        }
    }
    if (patch.count > 0) {
        patch.x /= static_cast<double>(patch.count);
        patch.y /= static_cast<double>(patch.count);
    }
    return patch;
}

// The panel page as a browser shows it, in Debian's Chromium without a display.
class PageScreenshotTest : public ::testing::Test {
protected:
    TempDirectory folder;

    void SetUp() override {
        browser = findOnPath("chromium");
        if (!browser) {
            GTEST_SKIP() << "skipped: no chromium on PATH to load the panel page with";
        }
    }

    std::optional<Image> screenshot(const std::string& url, const std::string& file) {
        ChildProcess::Options options;
        // The fixed window size matters to the position checks in the test. The virtual time
        // budget lets the page run its scripts before the picture is taken, and the profile lives
        // in the temporary folder, apart from a user's own.
        options.argv = {*browser,
                        "--headless",
                        "--no-sandbox",
                        "--disable-gpu",
                        "--hide-scrollbars",
                        "--user-data-dir=" + folder.path() + "/profile",
                        "--window-size=1280,800",
                        "--virtual-time-budget=3000",
                        "--screenshot=" + file,
                        url};
        options.stdoutPath = folder.path() + "/chromium.out";
        options.stderrPath = folder.path() + "/chromium.out";
        auto child = ChildProcess::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) {
            return std::nullopt;
        }
        // The picture is read only after the browser has exited, when it has finished writing the
        // file.
        EXPECT_EQ(child->wait(120s), 0) << fileContents(folder.path() + "/chromium.out");
        return readPng(file);
    }

    // Set in SetUp and dereferenced by screenshot; the skip keeps a test body from running while
    // it is empty.
    std::optional<std::string> browser;
};

TEST_F(PageScreenshotTest, APadHitShowsOnThePanelPageInItsColour) {
    EmulatorProcess emulator(folder.path(), {0, 0, 0});
    ASSERT_TRUE(emulator.listening()) << emulator.output();
    const std::string url = "http://127.0.0.1:" + std::to_string(emulator.ports().http) + "/touch";
    // PAD 1 at velocity 100, as the page draws it: 0..127 spread over 0..255.
    const Rgb lit = Panel::velocityColour(100);
    std::array<int, 3> css{};
    for (int c = 0; c < 3; ++c) {
        // Rounded to the nearest step: 127 becomes 255, and 64 becomes 128.5, so 129.
        css[c] = static_cast<int>(std::lround(lit[c] * 255.0 / 127));
    }

    auto before = screenshot(url, folder.path() + "/before.png");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->width, 1280);
    EXPECT_EQ(before->height, 800);
    // Allows a few stray pixels of a similar colour, far fewer than a lit pad covers.
    EXPECT_LT(findColour(*before, css).count, 100) << "a pad is lit before any hit";

    SerialQueue queue("ostrel.test");
    FrameClient bridge(queue, emulator.ports().http, "/bridge");
    // A first frame from the emulator shows that the socket is up before anything is sent on it.
    ASSERT_TRUE(waitUntil([&] { return !bridge.received().empty(); }));
    ASSERT_TRUE(bridge.send(R"({"t":"send","hex":"99 25 64"})"));
    // The colour frame for index 0, PAD 1, shows that the hit has reached the panel before the
    // browser starts. No release is sent, so the pad is still held when the page loads.
    ASSERT_TRUE(waitUntil([&] { return bridge.heard(R"({"i":0,"rgb":)"); }));

    // Kept beside the test for a person to look at.
    const std::string kept = std::filesystem::absolute("panel-page-pad-1-hit.png").string();
    auto after = screenshot(url, kept);
    ASSERT_TRUE(after.has_value());
    const Patch pad = findColour(*after, css);
    // A pad is some 150 px square; PAD 1 is the bottom-left one of the grid on the right half.
    EXPECT_GT(pad.count, 10000) << kept;
    // The picture is 1280 wide with y growing downwards, so 640 is its middle and a y above 600
    // lies in the bottom quarter.
    EXPECT_GT(pad.x, 640) << kept;
    EXPECT_LT(pad.x, 800) << kept;
    EXPECT_GT(pad.y, 600) << kept;
}

} // namespace
} // namespace ostrel
