// Choosing the output: the settings name it and say how JACK is connected; a name no output has
// is refused with the outputs there are, before anything is opened; a chosen output that goes away
// has the default stand in until it is back.
#include "audio/SystemAudioOutput.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace ostrel {
namespace {

using Connect = JackAudioOutput::Connect;
using namespace std::chrono_literals;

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

// On a private sound server with two sinks: the names are the server's, and JACK's.
class SystemAudioOutputOnAServer : public ::testing::Test {
protected:
    void SetUp() override {
        pulse.emplace(folder.path(), 48000);
        if (!pulse->whyNot().empty()) {
            GTEST_SKIP() << "no sound server to play into: " << pulse->whyNot();
        }
        environment.emplace(pulse->environment());
        ASSERT_TRUE(addHeadphones());
    }
    bool addHeadphones() const {
        return pulse->ask({"pactl", "load-module", "module-null-sink", "sink_name=headphones",
                           "sink_properties=device.description=Headphones"});
    }
    // The sink unplugged: its module unloaded.
    bool removeHeadphones() const {
        return pulse->ask({"sh", "-c",
                           "pactl unload-module $(pactl list short modules | "
                           "grep sink_name=headphones | cut -f1)"});
    }

    testing::TempDirectory folder;
    std::optional<testing::PulseServer> pulse;
    std::optional<testing::ScopedVariables> environment;
};

TEST_F(SystemAudioOutputOnAServer, ANameNoOutputHasIsRefusedWithTheOutputsThereAre) {
    EXPECT_EQ(SystemAudioOutput::refusal(""), std::nullopt) << "the default";
    EXPECT_EQ(SystemAudioOutput::refusal("jack"), std::nullopt);
    EXPECT_EQ(SystemAudioOutput::refusal("headphones"), std::nullopt);
    const std::string refused =
        "unknown audio output \"Headphones\"; the outputs there are: ostrel_null, headphones";
    ASSERT_TRUE(SystemAudioOutput::refusal("Headphones"));
    EXPECT_EQ(SystemAudioOutput::refusal("Headphones")->text, refused);

    SystemAudioOutput output(SystemAudioOutput::Choice{"Headphones", Connect::automatic});
    const auto started = output.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, refused);
}

// A sink chosen by name plays there; unplugged, it is an output lost, the default stands in and
// says so, and its return is reported within a few seconds, so the player opens it again.
TEST_F(SystemAudioOutputOnAServer, AChosenSinkThatGoesAwayHasTheDefaultStandInUntilItIsBack) {
    SystemAudioOutput output(SystemAudioOutput::Choice{"headphones", Connect::automatic});
    std::atomic<int> wakes{0};
    output.onFailure([&] { ++wakes; });
    ASSERT_TRUE(output.start().has_value());
    EXPECT_EQ(output.name(), "PulseAudio headphones");

    ASSERT_TRUE(removeHeadphones());
    ASSERT_TRUE(waitUntil([&] { return wakes > 0 && output.failure(); }, 10s))
        << "the stream is not moved elsewhere unasked: it fails";
    output.stopEngine();
    ASSERT_TRUE(output.start().has_value()) << "the default stands in";
    EXPECT_EQ(output.name(), "PulseAudio ostrel_null, in place of \"headphones\", which is gone");
    EXPECT_EQ(output.failure(), std::nullopt);

    const int before = wakes;
    ASSERT_TRUE(addHeadphones());
    ASSERT_TRUE(waitUntil([&] { return wakes > before; }, 10s));
    EXPECT_EQ(output.failure(), "going back to \"headphones\", which is there again");
    output.stopEngine();
    ASSERT_TRUE(output.start().has_value());
    EXPECT_EQ(output.name(), "PulseAudio headphones");
    EXPECT_EQ(output.failure(), std::nullopt);
    output.stopEngine();
}

// Chosen while it plays (the window's output menu): the output in use says it is lost, so the
// player opens the one chosen.
TEST_F(SystemAudioOutputOnAServer, AChoiceWhilePlayingIsTakenUpByTheNextStart) {
    SystemAudioOutput output;
    std::atomic<int> wakes{0};
    output.onFailure([&] { ++wakes; });
    ASSERT_TRUE(output.start().has_value());
    EXPECT_EQ(output.name(), "PulseAudio ostrel_null");
    output.choose(SystemAudioOutput::Choice{"headphones", Connect::automatic});
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(output.failure(), "switching to \"headphones\" as chosen");
    output.stopEngine();
    ASSERT_TRUE(output.start().has_value());
    EXPECT_EQ(output.name(), "PulseAudio headphones");
    EXPECT_EQ(output.failure(), std::nullopt);

    output.choose(SystemAudioOutput::Choice{});
    EXPECT_EQ(output.failure(), "switching to the default output as chosen");
    output.stopEngine();
    ASSERT_TRUE(output.start().has_value());
    EXPECT_EQ(output.name(), "PulseAudio ostrel_null");
    output.stopEngine();
}

} // namespace
} // namespace ostrel
