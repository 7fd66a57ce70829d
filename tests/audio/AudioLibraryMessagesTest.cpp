// ALSA's and JACK's own messages reach our log, a few at a time, and not standard error.
#include "audio/AudioLibraryMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// What the process writes to its standard error while this is held.
class StandardErrorRecorder {
public:
    StandardErrorRecorder() : file_(std::tmpfile()) {
        std::fflush(stderr);
        // The swap is made on the descriptor, not the stream, so what C libraries write is caught
        // too. The duplicate keeps the old target open for restore().
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorRecorder() {
        restore();
        std::fclose(file_);
    }
    // Ends the recording first, so nothing more lands in the file while it is read from its start.
    // A second call returns the same text.
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

private:
    // Runs from text() and again from the destructor. The -1 marks the descriptor as put back, so
    // the second run does nothing.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_;
    int saved_ = -1;
};

// The function from log() holds a pointer to this object, so the tests declare their Lines before
// the route, which is then destroyed first. The mutex lets lines arrive on another thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    AudioLibraryMessages::Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// An ALSA device that does not exist: ALSA says so through its error handler.
void openMissingPcm() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "ostrel_no_such_device", SND_PCM_STREAM_PLAYBACK, 0) == 0) {
        snd_pcm_close(pcm);
    }
}

// A JACK client with no server: JACK says so through its error function.
void openJackWithoutServer() {
    jack_status_t status{};
    // JackNoStartServer keeps the library from launching a server, with which the open could
    // succeed.
    if (auto* client = jack_client_open("ostrel-test", JackNoStartServer, &status)) {
        jack_client_close(client);
    }
}

// The recorder is in place before the route, so it sees whatever the route does not take. The
// inner scope ends the route before the results are read.
TEST(AudioLibraryMessages, GoToTheLogNotStandardError) {
    Lines lines;
    StandardErrorRecorder captured;
    {
        auto route = AudioLibraryMessages::routeTo(lines.log());
        openMissingPcm();
        openJackWithoutServer();
    }
    EXPECT_EQ(captured.text(), "");
    const auto got = lines.get();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::ranges::any_of(got, [](const std::string& line) {
        return line.starts_with("NATIVE AUDIO ALSA ") &&
               line.find("ostrel_no_such_device") != std::string::npos;
    })) << ::testing::PrintToString(got);
    EXPECT_TRUE(std::ranges::any_of(got, [](const std::string& line) {
        return line.starts_with("NATIVE AUDIO JACK ");
    })) << ::testing::PrintToString(got);
}

// The capture sits inside the recorder, so its end must put back the recorder's file. Of the three
// lines printed, the empty middle one gives no entry, and the others get the prefix with no
// library named.
TEST(AudioLibraryMessages, WhatIsPrintedWhileCapturedGoesToTheLogLineByLine) {
    Lines lines;
    StandardErrorRecorder outside;
    {
        auto route = AudioLibraryMessages::routeTo(lines.log());
        {
            AudioLibraryMessages::StandardErrorCapture captured;
            std::fprintf(stderr, "snd_pcm_jack_open: WARNING: one\n\nand two\n");
        }
        std::fprintf(stderr, "after\n");
    }
    EXPECT_EQ(lines.get(), (std::vector<std::string>{"NATIVE AUDIO snd_pcm_jack_open: WARNING: one",
                                                     "NATIVE AUDIO and two"}));
    EXPECT_EQ(outside.text(), "after\n") << "standard error is back once the capture ends";
}

// Each failed open gives one message, so with a burst of 3 the 20 opens leave 3 lines and 17
// counted. After 250 ms the 200 ms window is over, and the next open logs the count before its own
// message: 3 + 1 + 1 = 5 lines.
TEST(AudioLibraryMessages, AFloodIsCutToABurstAndCounted) {
    Lines lines;
    AudioLibraryMessages::Limits limits{3, 200ms};
    auto route = AudioLibraryMessages::routeTo(lines.log(), limits);
    for (int i = 0; i < 20; ++i) {
        openMissingPcm();
    }
    EXPECT_EQ(lines.get().size(), 3u);
    std::this_thread::sleep_for(limits.window + 50ms);
    openMissingPcm();
    const auto got = lines.get();
    ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[3], "NATIVE AUDIO 17 more ALSA and JACK messages not shown");
    EXPECT_TRUE(got[4].starts_with("NATIVE AUDIO ALSA ")) << got[4];
}

TEST(AudioLibraryMessages, TheLatestRouteWinsAndNoneLeavesTheLogAlone) {
    Lines first, second;
    auto a = AudioLibraryMessages::routeTo(first.log());
    auto b = AudioLibraryMessages::routeTo(second.log());
    openMissingPcm();
    // By now b has already received the first open's message. Emptying a must leave b in force for
    // the second open, which makes two lines in all.
    a = {}; // an earlier route letting go does not end the later one
    openMissingPcm();
    EXPECT_TRUE(first.get().empty());
    EXPECT_EQ(second.get().size(), 2u);
    b = {};
    openMissingPcm();
    EXPECT_EQ(second.get().size(), 2u) << "nothing is routed once every route has gone";
}

} // namespace
} // namespace ostrel
