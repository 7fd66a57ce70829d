#pragma once

// What the tests of the real players share: the private server of either kind, native audio with
// its log kept, and whether real-time deadlines can be held in this build.
#include "tests/support/PipeWireServer.h"
#include "tests/support/PulseServer.h"

#include "audio/NativeAudio.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::testing {

// Sanitizers slow every thread several times over: a real-time deadline is not held there, and
// the machine is not to blame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool realTimeBuild = false;
#else
inline constexpr bool realTimeBuild = true;
#endif

inline std::unique_ptr<SoundServer> startServer(const std::string& kind, const std::string& folder,
                                                int sinkRate) {
    if (kind == "PipeWire") {
        return std::make_unique<PipeWireServer>(folder, sinkRate);
    }
    return std::make_unique<PulseServer>(folder, sinkRate);
}

// Native audio on `output`, its log lines kept in `lines`.
inline std::shared_ptr<NativeAudio> loggedAudio(std::unique_ptr<AudioOutput> output,
                                                NativeAudio::Options options, std::mutex& mutex,
                                                std::vector<std::string>& lines) {
    auto audio = NativeAudio::create(std::move(output), std::move(options));
    audio->log = [&mutex, &lines](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    return audio;
}

} // namespace ostrel::testing
