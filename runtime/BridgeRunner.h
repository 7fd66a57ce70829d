#pragma once

#include "config/RepoPaths.h"
#include "core/BridgeCore.h"
#include "midi/PacedOutput.h"
#include "midi/TouchPorts.h"
#include "platform/FileWatcher.h"
#include "platform/SerialQueue.h"
#include "runtime/BridgeError.h"
#include "runtime/BridgeLock.h"
#include "runtime/BridgeOptions.h"
#include "runtime/BridgeSocket.h"
#include "runtime/SessionCapture.h"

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
// against a second bridge, then feeds Touch packets, emulator messages and core timers into the
// core on one serial queue ("ostrel.bridge") and carries out what it answers. It follows the
// Touch being unplugged and plugged back, refreshes the Touch's lights on a schedule, and reports
// its connection state and log lines to its owner. One runner serves one start; the owner makes a
// new one for the next.
class BridgeRunner : public std::enable_shared_from_this<BridgeRunner> {
public:
    struct State {
        bool touchConnected = false;
        bool socketConnected = false;
        bool operator==(const State&) const = default;
    };

    // Full light refreshes after the Touch comes up, counted from its start-up.
    static constexpr std::chrono::milliseconds refreshDelays[] = {std::chrono::milliseconds(700),
                                                                  std::chrono::milliseconds(1500)};
    static constexpr std::chrono::milliseconds touchUpDelay{400};
    static constexpr std::chrono::milliseconds litRefreshPeriod{8000};

    // With `watch`, what each change of a configuration file logs once the new configuration is
    // in force; one that does not load logs the configuration error start() would fail with.
    static constexpr const char* mappingReloaded = "Mapping reloaded";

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

    // From the owner's thread, never from the bridge queue. A second start() while started, or
    // a stop() while stopped, does nothing.
    std::expected<void, BridgeError> start();
    void stop();

    State state();
    const BridgeOptions& options() const { return options_; }

private:
    BridgeRunner(BridgeOptions options, std::chrono::milliseconds statsPeriod);

    // Logs the configuration's warnings, then makes the core and logs its set-up notes.
    void buildCore(BridgeConfig config);

    // Everything below runs on the bridge queue.
    void touchPacket(PortRole role, const Bytes& bytes, std::uint64_t arrivalNs);
    void rescan();
    void touchUp();
    void afterIfCurrent(std::chrono::milliseconds delay, std::uint64_t generation,
                        std::function<void(BridgeRunner&)> work);
    void refreshLoop(std::uint64_t generation);
    void receive(const std::string& text);
    void setState(State state);
    void execute(const Effects& effects, std::uint64_t origin);
    void execute(const Effect& effect, std::uint64_t origin);
    void reportLatency();
    // The session capture's hooks; each does nothing without a capture.
    void openCapture(const RepoPaths& paths);
    // Builds the script's command only when recording: a Touch packet is on the player's path.
    template <class Input> void capture(const Input& input) {
        if (capture_) {
            capture_->record(ReplayCommand{input});
        }
    }
    std::uint64_t captureDelay(std::int64_t ms);
    void captureDelayFired(std::uint64_t token);
    void closeCapture();

    // Reloading the configuration as its files change (BridgeRunnerReload.cpp). The watch is
    // started and stopped from the owner's thread, by start() and stop().
    void startWatching(const RepoPaths& paths);
    void stopWatching();
    void reload(const RepoPaths& paths);
    void adopt(BridgeConfig config);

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
    std::optional<BridgeCore> core_;
    std::shared_ptr<TouchPorts> ports_;
    std::shared_ptr<PacedOutput> output_;
    std::shared_ptr<BridgeSocket> socket_;
    std::unique_ptr<BridgeLock> lock_;
    SerialQueue::RepeatingTimer statsTimer_;
    std::atomic<bool> started_{false};
    // Bridge queue only.
    State state_;
    std::vector<double> latenciesMs_;
    std::uint64_t touchGeneration_ = 0;
    // Counts the cores built (a reload builds one); a delayed effect carries the count of the
    // core that asked for it while it runs.
    std::uint64_t coreGeneration_ = 0;
    std::optional<std::uint64_t> delayedFromCore_;
    std::shared_ptr<FileWatcher> configWatcher_;
    std::unique_ptr<SessionCapture> capture_;
};

} // namespace ostrel
