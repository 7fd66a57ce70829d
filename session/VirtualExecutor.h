#pragma once

#include "core/Effect.h"
#include "session/BridgeSession.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

namespace ostrel {

// Carries out a session's work the way the runtime does, but on a clock that moves only when told
// to, so sequences that unfold over time replay exactly and instantly.
class VirtualExecutor {
public:
    // Receives every leaf effect (toSample, toTouch, ui, log, touchStartup) with the clock.
    using Sink = std::function<void(std::int64_t nowMs, const Effect& leaf)>;

    VirtualExecutor(BridgeSession& session, Sink sink);

    // Optional: what a capture would write down, with the clock.
    std::function<void(std::int64_t nowMs, const BridgeSession::CaptureEvent& event)> capture;
    // Optional: reads the configuration's files when the session asks for a reload; none when
    // they do not load.
    std::function<std::optional<BridgeConfig>()> loadConfiguration;

    // Carries out the leaves now, in order; timers wait for `advance`.
    void run(const BridgeSession::Work& work);
    // Moves the clock by `ms`, handing each timer back to the session at its due time: earlier
    // due times first, equal due times in the order they were armed.
    void advance(std::int64_t ms);
    std::int64_t now() const { return now_; }

private:
    struct Armed {
        std::int64_t due;
        std::uint64_t order; // breaks ties between equal due times: first armed, first fired
        BridgeSession::Timer timer;
    };
    struct FiresLater {
        bool operator()(const Armed& a, const Armed& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    BridgeSession& session_;
    Sink sink_;
    std::int64_t now_ = 0;
    std::uint64_t armed_ = 0;
    std::priority_queue<Armed, std::vector<Armed>, FiresLater> pending_;
};

} // namespace ostrel
