#pragma once

#include "config/Bytes.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// Paces the output of one MIDI port: pending items go out in order, one at a time, with a minimum
// gap after each delivery; a newer item replaces a pending one with the same key, so only the
// latest value of an LED or pad colour is sent. What an item weighs, whether it may go now and what
// delivering it means belong to the owner, through the callbacks.
//
// All state lives on the queue's own SerialQueue. The object is shared: an armed timer keeps it
// alive until it fires, so a queue outlives its owner until its pending pump has run.
class PortQueue : public std::enable_shared_from_this<PortQueue> {
public:
    struct Message {
        Bytes bytes;
        bool operator==(const Message&) const = default;
    };
    struct Startup {
        bool operator==(const Startup&) const = default;
    };
    using Payload = std::variant<Message, Startup>;

    struct Item {
        Payload payload;
        std::optional<std::string> key; // absent: never coalesced
        std::int64_t seq = 0;           // increasing across all queues of one owner
    };

    // Run on the queue. They are fixed at creation so that no thread ever swaps them under a
    // running pump.
    struct Callbacks {
        std::function<int(const Item&)> gapFor = [](const Item&) {
            return 20;
        };
        std::function<void(const Item&)> deliver = [](const Item&) {
        };
        std::function<void()> onCoalesce = [] {
        };
        std::function<bool(const Item&)> mayDeliver = [](const Item&) {
            return true;
        };
    };

    static std::shared_ptr<PortQueue> create(std::string label, Callbacks callbacks);

    // Any thread; returns at once.
    void enqueue(Item item);

    // The synchronous operations below wait for the queue, including for a running delivery.
    // They must not be called from the queue's own thread (SerialQueue::sync throws there).
    bool isIdle();
    bool hasQueued(std::int64_t before);
    // Drops the pending items; the gap state and any armed timer stay.
    void clear();

private:
    PortQueue(std::string label, Callbacks callbacks);

    void enqueueOnQueue(Item item);
    void schedule();
    void pump(std::uint64_t earliestNs);
    void armPump(std::uint64_t delayNs, std::uint64_t earliestNs);

    const Callbacks callbacks_;
    std::deque<Item> items_;
    std::uint64_t lastSendNs_ = 0; // when the last delivery returned; 0: nothing delivered yet
    int lastGapMs_ = 0;            // the gap the last delivered item asked for
    bool scheduled_ = false;
    bool busy_ = false;
    // Declared last so that it is destroyed first: its thread stops before the state it uses goes.
    SerialQueue queue_;
};

} // namespace ostrel
