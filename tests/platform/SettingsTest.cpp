/*
 * Checks where the settings file is looked for and what is read from it. Environment variables are
 * replaced for a scope at a time, so the user's own settings stay out of the tests.
 */
#include "platform/Settings.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

using testing::ScopedVariable;
using testing::TempDirectory;

TEST(SettingsTest, DefaultPathIsUnderTheUserConfigFolder) {
    TempDirectory dir;
    ScopedVariable home("HOME", dir.path() + "/home");
    {
        ScopedVariable config("XDG_CONFIG_HOME", dir.path() + "/xdg");
        EXPECT_EQ(Settings::defaultPath(), dir.path() + "/xdg/ostrel/settings.json");
    }
    // A missing or relative XDG_CONFIG_HOME must be passed over in favour of .config under HOME.
    for (std::optional<std::string> ignored :
         {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        ScopedVariable config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(Settings::defaultPath(), dir.path() + "/home/.config/ostrel/settings.json");
    }
}

TEST(SettingsTest, ReadsStringSettingsFromTheDefaultFile) {
    TempDirectory dir;
    ScopedVariable config("XDG_CONFIG_HOME", dir.path());
    // In the raw string the escape reaches the JSON parser as written; it must come back as the
    // two UTF-8 bytes C3 A9.
    dir.write("ostrel/settings.json", R"({"name": "caf\u00e9", "empty": "", "number": 3,
                                          "list": ["x"], "name": "second"})");
    const Settings settings = Settings::load();
    EXPECT_EQ(settings.string("name"), "caf\xC3\xA9"); // the first of duplicates counts
    // An empty string that is present differs from a missing key, and values of other types read
    // as missing.
    EXPECT_EQ(settings.string("empty"), "");
    EXPECT_EQ(settings.string("number"), std::nullopt);
    EXPECT_EQ(settings.string("list"), std::nullopt);
    EXPECT_EQ(settings.string("missing"), std::nullopt);
}

TEST(SettingsTest, UnusableFilesGiveTheDefaults) {
    TempDirectory dir;
    // The array and the bare string are valid JSON but not objects, so they hold no settings.
    const std::string cases[] = {
        R"({"name": "x")", // not valid JSON
        R"(["name", "x"])",
        R"("x")",
        "",
    };
    for (const std::string& text : cases) {
        const std::string path = dir.write("settings.json", text);
        EXPECT_EQ(Settings::load(path).string("name"), std::nullopt) << text;
    }
    EXPECT_EQ(Settings::load(dir.path() + "/missing.json").string("name"), std::nullopt);
    // A folder stands where the file should be, so the path exists but has no text to read.
    std::filesystem::create_directories(dir.path() + "/folder.json");
    EXPECT_EQ(Settings::load(dir.path() + "/folder.json").string("name"), std::nullopt);
}

} // namespace
} // namespace ostrel
