#pragma once

#include "config/RepoPaths.h"
#include "midi/PacedOutput.h"
#include "midi/TouchPorts.h"
#include "platform/FileWatcher.h"
#include "platform/SerialQueue.h"
#include "runtime/BridgeError.h"
#include "runtime/BridgeLock.h"
#include "runtime/BridgeOptions.h"
#include "runtime/BridgeSocket.h"
#include "runtime/SessionCapture.h"
#include "session/BridgeSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The bridge at run time: loads the configuration, guards against other owners of the Touch and
// against a second bridge, then feeds Touch packets, emulator messages, the Touch coming and going,
// the socket's state, timers and reloads into a BridgeSession on one serial queue
// ("ostrel.bridge") and carries out what it answers, reporting its connection state and log lines
// to its owner. The rules are the session's; the runner only moves data and time. One runner serves
// one start; the owner makes a new one for the next.
class BridgeRunner : public std::enable_shared_from_this<BridgeRunner> {
public:
    using State = BridgeSession::State;

    // `statsPeriod` is how often the verbose latency line comes; only tests shorten it.
    static std::shared_ptr<BridgeRunner>
    create(BridgeOptions options, std::chrono::milliseconds statsPeriod = std::chrono::seconds(30));

    // Dropping a started runner closes its socket, ports and lock without the stop sequence's
    // releases and lights-off: owners call stop() first.
    ~BridgeRunner() = default;
    BridgeRunner(const BridgeRunner&) = delete;
    BridgeRunner& operator=(const BridgeRunner&) = delete;

    // Set before start(). Called on the bridge queue (whose work for a Touch packet may run on
    // the MIDI thread that brought it), on the Touch output queues (output errors) and on the
    // caller's thread during start(); the owner hops to its own thread if it must.
    // The default log writes the line to standard output and flushes it.
    std::function<void(const std::string&)> log;
    std::function<void(State)> onStateChange;
    // Each Touch packet as it came, after the bridge has played it, for a front end that shows
    // which control was pressed while the bridge plays on. Called where the packet is played (the
    // bridge queue, or the MIDI thread that brought it while the queue was idle).
    std::function<void(PortRole, const Bytes&)> onTouchPacket;

    // From the owner's thread, never from the bridge queue. A second start() while started, or
    // a stop() while stopped, does nothing.
    std::expected<void, BridgeError> start();
    void stop();

    State state();

    // From the owner's thread while started. Reads the configuration again now and swaps it in as
    // a change of its files does when watched: for a front end that has just saved one.
    void reload();
    // From the owner's thread while started. The mapping file from now on: read and swapped in
    // as a reload (one that does not load leaves the running mapping), and watched in place of
    // the old one when watching.
    void useMapping(std::string path);
    const BridgeOptions& options() const { return options_; }

private:
    BridgeRunner(BridgeOptions options, std::chrono::milliseconds statsPeriod);

    // Everything below runs on the bridge queue.
    void touchPacket(PortRole role, const Bytes& bytes, std::uint64_t arrivalNs);
    void rescan();
    void receive(const std::string& text);
    // Carries out what the session answered (BridgeRunnerWork.cpp); `origin` is the arrival time
    // of the Touch packet it answered, for the latency line.
    void carryOut(const BridgeSession::Work& work, std::uint64_t origin = 0);
    void carryOut(const Effect& leaf, bool fromInput, std::uint64_t origin);
    void arm(const BridgeSession::Timer& timer);
    void capture(const BridgeSession::CaptureEvent& event);
    void reportLatency();
    // From the owner's thread: the capture opens before the bridge queue has work, and its last
    // lines are written out at the end of the stop, not on the queue.
    void openCapture();
    void closeCapture();

    // Reloading the configuration as its files change (BridgeRunnerReload.cpp). The watch is
    // started and stopped from the owner's thread, by start() and stop().
    void startWatching();
    void stopWatching();
    // On the bridge queue: a watch on the files paths_ names now.
    void watchFiles();
    void loadConfiguration();

    // Work that does nothing once the runner is gone.
    template <class Work> static auto weakly(std::weak_ptr<BridgeRunner> weak, Work work) {
        return [weak = std::move(weak), work = std::move(work)](auto&&... args) {
            if (auto self = weak.lock()) {
                work(*self, std::forward<decltype(args)>(args)...);
            }
        };
    }

    const BridgeOptions options_;
    const std::chrono::milliseconds statsPeriod_;
    // Declared before what runs on it (socket, timers), so it goes last. Shared with the MIDI
    // callbacks, which post to it without ever holding the runner itself.
    const std::shared_ptr<SerialQueue> q_ = std::make_shared<SerialQueue>("ostrel.bridge");
    // Set by start(), before the bridge queue has work.
    std::optional<RepoPaths> paths_;
    std::optional<BridgeSession> session_;
    std::shared_ptr<TouchPorts> ports_;
    std::shared_ptr<PacedOutput> output_;
    std::shared_ptr<BridgeSocket> socket_;
    std::unique_ptr<BridgeLock> lock_;
    SerialQueue::RepeatingTimer statsTimer_;
    std::atomic<bool> started_{false};
    // Bridge queue only.
    State state_;
    std::vector<double> latenciesMs_;
    std::shared_ptr<FileWatcher> configWatcher_;
    // Reads the configuration for a reload, off the bridge queue, and hands what it read to q_.
    // Made by start(), before the bridge queue has work; declared after q_, so it goes first.
    std::unique_ptr<SerialQueue> reader_;
    std::unique_ptr<SessionCapture> capture_;
};

} // namespace ostrel
