#include "FileContents.h"
#include "RunnerHarness.h"

#include "tests/midi/VirtualTouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace ostrel {
namespace {

// Frames the emulator is sent, by their first bytes.
constexpr const char* tuneTurn = R"({"t":"send","hex":"B0 46 )";   // TUNE, Q1's in the repo's
constexpr const char* filterTurn = R"({"t":"send","hex":"B0 48 )"; // FILTER
constexpr const char* playPress = R"({"t":"send","hex":"90 0E )";
constexpr const char* playRelease = R"({"t":"send","hex":"80 0E )";
constexpr const char* stopPress = R"({"t":"send","hex":"90 0D )";
constexpr const char* stopRelease = R"({"t":"send","hex":"80 0D )";

const Bytes q1Up = {0xB0, 0x10, 0x01};
const Bytes playDown = {0x90, 0x52, 0x7F};
const Bytes playUp = {0x80, 0x52, 0x00};

// A watching runner on a virtual MPC Touch, whose mapping is a copy of the repository's in a
// folder of the test's own.
class BridgeRunnerReloadTest : public VirtualTouchRunnerHarness {
protected:
    testing::TempDirectory configFolder;
    const std::string repoMapping =
        testing::fileContents(std::string(OSTREL_SOURCE_DIR) + "/mappings/default.json");
    const std::string mappingPath = configFolder.write("mappings/default.json", repoMapping);

    // Started and watching, the emulator connected and the Touch up.
    void startWatching() {
        BridgeOptions watching = options();
        watching.mappingPath = mappingPath;
        watching.watch = true;
        makeRunner(watching);
        ASSERT_TRUE(runner->start().has_value());
        // The server has its end of the connection once it has had the status object.
        ASSERT_TRUE(waitUntil([&] {
            return runner->state() == BridgeRunner::State{true, true} && !server.received().empty();
        }));
    }

    // The repository's mapping with one piece of text replaced.
    std::string mappingWith(const std::string& from, const std::string& to) const {
        std::string text = repoMapping;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
    void writeInPlace(const std::string& text) const {
        std::ofstream(mappingPath, std::ios::trunc) << text;
    }
    // As most editors save: a new file beside the old one, renamed over it.
    void replaceByRename(const std::string& text) const {
        const std::string beside = configFolder.write("mappings/.default.json.swp", text);
        std::filesystem::rename(beside, mappingPath);
    }

    long received(const char* prefix) const {
        const auto frames = server.received();
        return std::count_if(frames.begin(), frames.end(),
                             [&](const std::string& f) { return f.starts_with(prefix); });
    }
    long linesEqual(const std::string& text) {
        std::lock_guard guard(linesLock);
        return std::count(lines.begin(), lines.end(), text);
    }
    // The PLAY LED's last level sent to the Touch, and how many times it was sent lit.
    int lastPlayLevel() const {
        const auto sent = midi->sent(touch.publicDestination);
        const auto last = std::find_if(sent.rbegin(), sent.rend(), isPlayLed);
        return last == sent.rend() ? -1 : (*last)[2];
    }
    long playLitCount() const {
        const auto sent = midi->sent(touch.publicDestination);
        return std::count_if(sent.begin(), sent.end(),
                             [](const Bytes& b) { return isPlayLed(b) && b[2] != 0; });
    }

    // Turns Q1 and says whether the emulator got one more frame starting with `prefix`.
    bool q1Sends(const char* prefix) {
        const long before = received(prefix);
        midi->feed(touch.publicSource, q1Up);
        return waitUntil([&] { return received(prefix) > before; });
    }
};

TEST_F(BridgeRunnerReloadTest, EditsAreFollowedABrokenFileKeepsTheMappingInForce) {
    startWatching();
    server.sendText(playLedOn);
    ASSERT_TRUE(waitUntil([&] { return lastPlayLevel() > 0; }));
    ASSERT_TRUE(q1Sends(tuneTurn));

    const long litBefore = playLitCount();
    writeInPlace(mappingWith(R"("Q1": {"send": "TUNE")", R"("Q1": {"send": "FILTER")"));
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 1; }));
    EXPECT_TRUE(q1Sends(filterTurn));
    // The new mapping lights the Touch from what the emulator had already shown.
    EXPECT_TRUE(waitUntil([&] { return playLitCount() > litBefore; }));
    EXPECT_GT(lastPlayLevel(), 0);

    writeInPlace("{\"knobs\": ");
    ASSERT_TRUE(waitUntil([&] { return loggedStartingWith("configuration error: "); }));
    EXPECT_TRUE(q1Sends(filterTurn));
    EXPECT_EQ(linesEqual("Mapping reloaded"), 1);

    // A FIFO put in the mapping's place is refused at once, without waiting for a writer, and
    // the bridge plays on.
    const std::string fifo = configFolder.path() + "/mappings/.default.json.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::rename(fifo, mappingPath);
    ASSERT_TRUE(waitUntil([&] {
        return loggedStartingWith("configuration error: " + mappingPath + " is not a regular file");
    }));
    EXPECT_TRUE(q1Sends(filterTurn));

    replaceByRename(repoMapping);
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 2; }));
    EXPECT_TRUE(q1Sends(tuneTurn));
    // Each save loads once.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(linesEqual("Mapping reloaded"), 2);
}

TEST_F(BridgeRunnerReloadTest, AButtonHeldAcrossAReloadIsReleasedThroughTheOldMapping) {
    startWatching();
    midi->feed(touch.publicSource, playDown);
    ASSERT_TRUE(waitUntil([&] { return received(playPress) == 1; }));

    replaceByRename(mappingWith(R"("PLAY": {"send": "PLAY")", R"("PLAY": {"send": "STOP")"));
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return received(playRelease) == 1; }));

    // Its release on the Touch has nothing left to end; its next press is the new mapping's.
    midi->feed(touch.publicSource, playUp);
    midi->feed(touch.publicSource, playDown);
    ASSERT_TRUE(waitUntil([&] { return received(stopPress) == 1; }));
    EXPECT_EQ(received(stopRelease), 0);
    EXPECT_EQ(received(playRelease), 1);
    EXPECT_EQ(received(playPress), 1);
}

TEST_F(BridgeRunnerReloadTest, WithoutTheOptionNothingIsWatched) {
    BridgeOptions unwatched = options();
    unwatched.mappingPath = mappingPath;
    makeRunner(unwatched);
    ASSERT_TRUE(runner->start().has_value());
    ASSERT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));
    writeInPlace(mappingWith(R"("Q1": {"send": "TUNE")", R"("Q1": {"send": "FILTER")"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(q1Sends(tuneTurn));
    EXPECT_EQ(linesEqual("Mapping reloaded"), 0);
}

TEST_F(BridgeRunnerReloadTest, AReloadAskedForOrAnotherMappingChosenIsTakenUpWithoutWatching) {
    BridgeOptions unwatched = options();
    unwatched.mappingPath = mappingPath;
    makeRunner(unwatched);
    std::mutex tapped;
    std::vector<Bytes> packets;
    runner->onTouchPacket = [&](PortRole role, const Bytes& bytes) {
        std::lock_guard guard(tapped);
        EXPECT_EQ(role, PortRole::Public);
        packets.push_back(bytes);
    };
    ASSERT_TRUE(runner->start().has_value());
    ASSERT_TRUE(waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }));
    // The front end hears what was played, and the bridge plays it too.
    ASSERT_TRUE(q1Sends(tuneTurn));
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard guard(tapped);
        return packets == std::vector<Bytes>{q1Up};
    }));

    writeInPlace(mappingWith(R"("Q1": {"send": "TUNE")", R"("Q1": {"send": "FILTER")"));
    runner->reload();
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 1; }));
    EXPECT_TRUE(q1Sends(filterTurn));

    const std::string other = configFolder.write("mappings/other.json", repoMapping);
    runner->useMapping(other);
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 2; }));
    EXPECT_TRUE(q1Sends(tuneTurn));
    // One that does not load leaves the one in force.
    runner->useMapping(configFolder.path() + "/mappings/missing.json");
    ASSERT_TRUE(waitUntil([&] { return loggedStartingWith("configuration error: "); }));
    EXPECT_TRUE(q1Sends(tuneTurn));
}

TEST_F(BridgeRunnerReloadTest, AChosenMappingIsTheOneWatched) {
    startWatching();
    const std::string other = configFolder.write("mappings/other.json", repoMapping);
    runner->useMapping(other);
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 1; }));
    std::ofstream(other, std::ios::trunc)
        << mappingWith(R"("Q1": {"send": "TUNE")", R"("Q1": {"send": "FILTER")");
    ASSERT_TRUE(waitUntil([&] { return linesEqual("Mapping reloaded") == 2; }));
    EXPECT_TRUE(q1Sends(filterTurn));
    // The file it left is no longer followed.
    writeInPlace(repoMapping + " ");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(linesEqual("Mapping reloaded"), 2);
}

} // namespace
} // namespace ostrel
