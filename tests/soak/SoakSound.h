#pragma once

#include "audio/NativeAudio.h"
#include "tests/soak/SinkListener.h"
#include "tests/support/PulseServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ostrel::soak {

// The soak's sound: a private PulseAudio server with a null sink, native audio playing the
// stand-in's stream into it straight to the server as on a desktop, and a SinkListener on the
// sink's monitor; the sound server's faults (killed and started again, stalled); and what a quiet
// point checks of the sound: the stream on the server, the queue in its band, the target in
// force the user's once its settle time is over, and sound within a limit of a fault's end.
class SoakSound {
public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string&)>;

    // The user's buffer target, in frames.
    static constexpr std::int64_t userTarget = 512;

    // No sound server can be started on this machine: the soak is skipped rather than failed.
    struct NoSoundServer : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Starts the server in `folder` (which it makes) and points this process's sound clients at
    // it. `say` prints what native audio logs of its output, stream and target.
    SoakSound(std::string folder, Say say);
    ~SoakSound();
    SoakSound(const SoakSound&) = delete;
    SoakSound& operator=(const SoakSound&) = delete;

    // Native audio from the stand-in's audio port; throws when its output cannot start.
    void play(std::uint16_t audioPort);
    // Stops native audio, whose counters keep their values for the report.
    void stop();

    // Kills the server (SIGKILL) and starts it again after `down`; returns once it answers.
    void killServer(std::chrono::milliseconds down);
    // When the server's null sink first plays what a client sends it: a null sink renders its
    // first two seconds at once as it starts, before any client can ask it for less, so nothing
    // sent to a server that has just started is heard before then (a desktop's sound card has no
    // such start). Sound is due from here at the earliest.
    Clock::time_point sinkPlaysFrom() const { return serverStarted_ + nullSinkFirstBlock; }
    static constexpr std::chrono::seconds nullSinkFirstBlock{2};
    void stallServer();
    void resumeServer();

    // The checks of a quiet point: the text of what is wrong, or nothing. Each waits a few seconds
    // for things to come right first.
    std::optional<std::string> checkStreamOnServer();
    std::optional<std::string> checkQueueInBand();
    std::optional<std::string> checkTarget();
    // Native audio's output back within `limit` of a restarted server's answering, when the
    // server was restarted since the last check.
    std::optional<std::string> checkOutputBack(Clock::duration limit);
    // How long after `from` sound came that lasted a quarter of a second, once that is known
    // for `limit` past `from`; none when none came by a few seconds past it.
    std::optional<Clock::duration> soundAfter(Clock::time_point from, Clock::duration limit);

    // The table's rows.
    void report(const std::function<void(const std::string&, const std::string&)>& row) const;

private:
    void startServer();
    void logged(const std::string& line);
    void watch();
    // Counts one check of `check` made, and passed if so; gives `passed`. Under the lock.
    bool tally(const std::string& check, bool passed);

    const std::string folder_;
    Say say_;
    std::optional<testing::PulseServer> server_;
    std::unique_ptr<SinkListener> listener_;
    std::shared_ptr<NativeAudio> audio_;
    int serverStarts_ = 0;
    Clock::time_point serverStarted_; // when the current server first answered
    bool restarted_ = false;          // since the last checkOutputBack
    std::optional<Clock::duration> slowestReturn_;

    mutable std::mutex mutex_;         // for what follows, written by the log and the watcher
    std::map<std::string, int> lines_; // by kind
    Clock::time_point outputBack_;     // when the output was last opened again
    std::map<std::int64_t, int> returnsFrom_; // a raised target's returns, by target
    std::int64_t lastTarget_ = 0;
    std::int64_t lastUnderruns_ = 0;
    // Stream frames received when the target in force or the count of dry runs last changed.
    std::int64_t settlingSince_ = 0;
    std::map<std::string, std::pair<int, int>> checks_; // passed and made, by check
    int settling_ = 0; // target checks made while a raised target was within its settle time

    std::atomic<bool> stopping_ = false;
    std::thread watcher_;
};

} // namespace ostrel::soak
