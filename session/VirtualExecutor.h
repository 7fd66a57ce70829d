#pragma once

#include "core/BridgeCore.h"
#include "core/Effect.h"

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace ostrel {

// Carries out the core's effects the way the runtime does, but on a clock that moves only when
// told to, so sequences that unfold over time replay exactly and instantly.
class VirtualExecutor {
public:
    // Receives every leaf effect (toSample, toTouch, ui, log, touchStartup) with the clock.
    using Sink = std::function<void(std::int64_t nowMs, const Effect& leaf)>;

    VirtualExecutor(BridgeCore& core, Sink sink);

    // Carries out the effects now, in order; delayed ones wait for `advance`.
    void run(const Effects& effects);
    // Moves the clock by `ms`, carrying out each delayed effect at its due time: earlier due
    // times first, equal due times in the order they were scheduled.
    void advance(std::int64_t ms);
    std::int64_t now() const { return now_; }

private:
    struct Scheduled {
        std::int64_t due;
        std::uint64_t order; // breaks ties between equal due times: first scheduled, first run
        Effect effect;
    };
    struct RunsLater {
        bool operator()(const Scheduled& a, const Scheduled& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    void execute(const Effect& effect);

    BridgeCore& core_;
    Sink sink_;
    std::int64_t now_ = 0;
    std::uint64_t scheduled_ = 0;
    std::priority_queue<Scheduled, std::vector<Scheduled>, RunsLater> pending_;
};

} // namespace ostrel
