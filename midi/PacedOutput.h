#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"
#include "midi/PortQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace ostrel {

// The only way output reaches the MPC Touch: one PortQueue per port, so the hardware gets its
// messages spaced out and only the latest value of each LED and pad colour. Private messages are
// held behind every Public message enqueued before them.
class PacedOutput {
public:
    struct Stats {
        std::int64_t sent = 0;      // deliveries that returned 0
        std::int64_t coalesced = 0; // pending items replaced by newer ones, either port
        std::int64_t errors = 0;    // deliveries that returned a failure code
        bool operator==(const Stats&) const = default;
    };

    // Sends one message; returns 0 or a touch_ result code. Called on the port's queue.
    using Sender = std::function<std::int32_t(PortRole, const Bytes&)>;
    // Sends the startup sequence; returns 0 or a touch_ result code. Called on the Public queue.
    using StartupFn = std::function<std::int32_t()>;
    using ErrorHandler = std::function<void(const std::string&)>;

    static std::shared_ptr<PacedOutput> create(int publicGapMs, int padGapMs, int privateGapMs,
                                               Sender send, StartupFn startup);

    // "pad<n>" for the 12-byte pad-colour SysEx, "cc<n>" for a control change on the first
    // channel, none for anything else.
    static std::optional<std::string> coalesceKey(std::span<const std::uint8_t> bytes);

    // Any thread; never waits for output.
    void enqueue(PortRole role, Bytes bytes);
    void enqueueStartup();

    Stats snapshot() const;

    // Waits until both ports have nothing pending, at most timeoutSeconds; true when they drained.
    // Never cancels anything. Must not be called from either port's queue.
    bool flush(double timeoutSeconds);

    // Drops whatever is pending on both ports, uncounted.
    void clear();

    // Told about every failed delivery, from the port's queue.
    void setOnError(ErrorHandler handler);

private:
    PacedOutput(Sender send, StartupFn startup);

    std::int64_t takeSeq();
    void deliver(PortRole role, const PortQueue::Item& item);
    void countCoalesced();
    bool bothIdle();

    const Sender sender_;
    const StartupFn startupFn_;
    std::shared_ptr<PortQueue> publicQueue_;
    std::shared_ptr<PortQueue> privateQueue_;

    // Held for counter, sequence and handler updates only, never across a callback.
    mutable std::mutex lock_;
    Stats stats_;
    std::int64_t nextSeq_ = 0; // the last one handed out
    ErrorHandler onError_;
};

} // namespace ostrel
