/*
 * Checks how audio outputs are listed and opened by name. The tests that need a sound server start
 * a private one in a temporary folder, skip if it cannot run, and set its environment before
 * calling the code under test, which reaches the server through it. The other two need no server:
 * one points PULSE_SERVER at sockets that give no answer, and one reads ALSA's own device list.
 */
#include "audio/AudioOutputList.h"
#include "audio/PortAudioOutput.h"

#include "tests/support/PulseServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {
namespace {

TEST(AudioOutputListTest, TheSoundServersSinksByTheirDescriptionsTheDefaultMarked) {
    testing::TempDirectory folder;
    testing::PulseServer pulse(folder.path(), 48000);
    if (!pulse.whyNot().empty()) {
        GTEST_SKIP() << "no sound server to list: " << pulse.whyNot();
    }
    // A null sink needs no sound card. Loaded after the server's own sink, it is expected second
    // in the list.
    ASSERT_TRUE(pulse.ask({"pactl", "load-module", "module-null-sink", "sink_name=headphones",
                           "sink_properties=device.description=Headphones"}));
    testing::ScopedVariables environment(pulse.environment());
    const auto sinks = soundServerSinks();
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(sinks[0].name, testing::PulseServer::sink);
    EXPECT_TRUE(sinks[0].isDefault);
    EXPECT_EQ(sinks[1], (AudioOutputEntry{"headphones", "Headphones", false}));
    // The lists must be equal, so while a server answers, none of ALSA's devices may be added
    // after its sinks.
    EXPECT_EQ(audioOutputs(), sinks) << "a server's sinks come before ALSA's devices";
    // Cutting up to the first newline leaves the second entry's line: name, tab, description. The
    // default's own description is not compared, only its name and the mark at its line's end.
    EXPECT_EQ(audioOutputListing(sinks).substr(audioOutputListing(sinks).find('\n') + 1),
              "headphones\tHeadphones\n");
    EXPECT_TRUE(
        audioOutputListing(sinks).starts_with(std::string(testing::PulseServer::sink) + "\t"));
    EXPECT_NE(audioOutputListing(sinks).find(" (default)\n"), std::string::npos);

    // The default followed as the server changes it.
    ASSERT_TRUE(pulse.ask({"pactl", "set-default-sink", "headphones"}));
    // The list is asked for anew; the order stays and only the mark moves.
    const auto changed = soundServerSinks();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_FALSE(changed[0].isDefault);
    EXPECT_TRUE(changed[1].isDefault);
}

// ALSA's own names, as its listing gives them, are outputs too where there is no sound server:
// here ALSA's PulseAudio plugin by a name PortAudio does not list, played into a private server.
TEST(AudioOutputListTest, AnAlsaNameOpensThatDeviceAndAnUnknownNameIsRefused) {
    testing::TempDirectory folder;
    testing::PulseServer pulse(folder.path(), 48000);
    if (!pulse.whyNot().empty()) {
        GTEST_SKIP() << "no sound server for ALSA's plugin to play into: " << pulse.whyNot();
    }
    testing::ScopedVariables environment(pulse.environment());
    PortAudioOutput::Options options;
    options.device = "plug:pulse";
    PortAudioOutput byName(options);
    auto started = byName.start();
    ASSERT_TRUE(started.has_value()) << started.error().text;
    EXPECT_EQ(byName.name(), "PortAudio ALSA plug:pulse");
    // grep fails on empty input, so this holds only if the server has at least one stream. It must
    // be asked before stopEngine().
    EXPECT_TRUE(pulse.ask({"sh", "-c", "pactl list short sink-inputs | grep -q ."}))
        << "the stream is on the server";
    byName.stopEngine();

    options.device = "no-such-device";
    PortAudioOutput unknown(options);
    EXPECT_FALSE(unknown.start().has_value());
}

// Two ways to fail: at the absent path the connection is refused at once, while the silent
// socket's backlog accepts it though nothing ever calls accept(), so only a time limit in the
// lister can end the wait.
TEST(AudioOutputListTest, NoServerOrOneThatNeverAnswersListsNoSinksWithinTheLimit) {
    testing::TempDirectory folder;
    const std::string path = folder.path() + "/silent";
    // A socket that takes the connection and says nothing.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed address supplies the
    // terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    for (const std::string& server : {"unix:" + folder.path() + "/absent", "unix:" + path}) {
        testing::ScopedVariable variable("PULSE_SERVER", server);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(soundServerSinks(), std::vector<AudioOutputEntry>{}) << server;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << server;
    }
    ::close(silent);
}

// Each entry must have a name and a description without line breaks, as the listing gives an
// output one line. ALSA's null device and the name kept for the JACK client must be left out, and
// exactly one entry may be the default.
TEST(AudioOutputListTest, AlsaNamesItsDefaultDeviceAndListsOnlyNamedPlaybackDevices) {
    const auto devices = alsaPlaybackDevices();
    ASSERT_FALSE(devices.empty()) << "ALSA's configuration always defines its default device";
    int defaults = 0;
    for (const AudioOutputEntry& device : devices) {
        EXPECT_FALSE(device.name.empty());
        EXPECT_NE(device.name, "null");
        EXPECT_NE(device.name, jackOutputName) << "the name is our JACK client's";
        EXPECT_EQ(device.description.find('\n'), std::string::npos) << device.name;
        EXPECT_FALSE(device.description.starts_with("Rate Converter Plugin")) << device.name;
        defaults += device.isDefault ? 1 : 0;
    }
    EXPECT_EQ(defaults, 1);
}

} // namespace
} // namespace ostrel
