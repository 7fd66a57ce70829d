#pragma once

#include "config/RepoPaths.h"
#include "runtime/CaptureClock.h"
#include "runtime/CaptureWriter.h"
#include "session/ConfigDigests.h"
#include "session/ReplayScript.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// A running bridge's inputs written down as a replay script: what the Touch sent with its port,
// what the emulator sent as the events it decodes to, the Touch coming and going, the light
// refreshes and the start and stop, each after an advance line for the time since the one
// before. Played by ostrel-replay, the script makes the core send what it sent in the session.
// The script opens with comment lines naming the program's version and the SHA-256 of the three
// configuration files, which a replay checks against its own.
class SessionCapture {
public:
    using Log = std::function<void(const std::string&)>;

    static std::expected<std::unique_ptr<SessionCapture>, std::string>
    open(const std::string& path, const RepoPaths& paths, Log log,
         std::size_t capacity = CaptureWriter::defaultCapacity);

    // $XDG_STATE_HOME/ostrel/captures/<local date and time>.replay
    static std::string defaultPath();

    // All four on the bridge queue, in the order the runner does what they record.
    void record(const ReplayCommand& input);
    // The running configuration was reloaded from these files. A replay has one configuration
    // for the whole script, so the capture names the new files' digests: a replay with the old
    // files stops here, saying which file changed, rather than play on with the wrong one.
    void reloaded(const RepoPaths& paths);
    // The core asked for a delayed effect, or one fired: replay runs these on its own clock.
    void delayScheduled(std::uint64_t number, std::int64_t ms) { clock_.scheduled(number, ms); }
    void delayFired(std::uint64_t number) { clock_.fired(number); }

private:
    SessionCapture(std::unique_ptr<CaptureWriter> writer, Log log);
    void write(std::string line);
    void writeDigests(const std::vector<ConfigDigest>& digests);

    std::unique_ptr<CaptureWriter> writer_;
    Log log_;
    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    CaptureClock clock_;
    std::int64_t lastLineMs_ = 0;
    bool ended_ = false;
};

} // namespace ostrel
