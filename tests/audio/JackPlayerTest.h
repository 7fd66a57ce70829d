#pragma once

// What the tests of the JACK player share, whichever JACK serves it: native audio through the
// output named "jack" with its log kept, and a second client that hears it.
#include "JackTestClient.h"
#include "Recording.h"

#include "audio/NativeAudio.h"
#include "audio/SystemAudioOutput.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace ostrel::testing {

class JackPlayerTest : public ::testing::Test {
protected:
    using Connect = JackAudioOutput::Connect;

    void TearDown() override {
        if (audio) {
            audio->stop();
        }
    }

    void startAudio(Connect connect, std::uint16_t port, int targetFrames = 1024) {
        NativeAudio::Options options;
        options.port = port;
        options.settingsPath = folder.write(
            "settings.json", "{\"audioTargetFrames\": " + std::to_string(targetFrames) + "}");
        audio = NativeAudio::create(
            std::make_unique<SystemAudioOutput>(SystemAudioOutput::Choice{"jack", connect}),
            options);
        audio->log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        auto started = audio->start();
        ASSERT_TRUE(started) << started.error().description();
    }
    std::string log() {
        std::lock_guard lock(mutex);
        return ::testing::PrintToString(lines);
    }
    long count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(prefix); });
    }
    long countMatching(const std::regex& pattern) {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(lines,
                                     [&](const auto& l) { return std::regex_match(l, pattern); });
    }

    // Whether a fifth of a second of the stand-in's tone reaches a new client from out_L.
    bool sounds() {
        JackTestClient listener;
        if (!listener.isOpen() || !listener.record("Ostrel:out_L")) {
            return false;
        }
        const auto wanted = static_cast<std::size_t>(listener.sampleRate() / 5);
        return waitUntil([&] { return soundingPart(listener.recorded(), 0.05f).size() >= wanted; },
                         std::chrono::seconds(20), std::chrono::milliseconds(10));
    }

    TempDirectory folder;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::shared_ptr<NativeAudio> audio;
};

} // namespace ostrel::testing
