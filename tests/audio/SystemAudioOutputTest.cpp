// Choosing the output: the settings name it and say how JACK is connected, and a name no output
// has is refused with the names that have one, before anything is opened.
#include "audio/SystemAudioOutput.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Connect = JackAudioOutput::Connect;

TEST(SystemAudioOutput, TheSettingsChooseTheOutputAndHowJackIsConnected) {
    struct Case {
        const char* settings;
        std::string output;
        Connect connect;
    };
    const Case cases[] = {
        {"{}", "", Connect::automatic},
        {R"({"audioOutput": "jack", "jackConnect": "none"})", "jack", Connect::none},
        {R"({"audioOutput": "jack", "jackConnect": "auto"})", "jack", Connect::automatic},
        // A value that is not one of the two, or not text, is the default.
        {R"({"jackConnect": "sideways"})", "", Connect::automatic},
        {R"({"audioOutput": 3, "jackConnect": false})", "", Connect::automatic},
    };
    testing::TempDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto choice = SystemAudioOutput::Choice::fromSettings(
            Settings::load(folder.write("settings.json", c.settings)));
        EXPECT_EQ(choice.output, c.output);
        EXPECT_EQ(choice.jackConnect, c.connect);
    }
}

TEST(SystemAudioOutput, ANameNoOutputHasIsRefusedWithTheNamesKnown) {
    EXPECT_EQ(SystemAudioOutput::refusal(""), std::nullopt) << "the default";
    EXPECT_EQ(SystemAudioOutput::refusal("jack"), std::nullopt);
    const std::string refused = "unknown audio output \"JACK\"; the names known are: jack";
    ASSERT_TRUE(SystemAudioOutput::refusal("JACK"));
    EXPECT_EQ(SystemAudioOutput::refusal("JACK")->text, refused);

    SystemAudioOutput output(SystemAudioOutput::Choice{"JACK", Connect::automatic});
    const auto started = output.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, refused);
}

} // namespace
} // namespace ostrel
