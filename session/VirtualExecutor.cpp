/*
 * Plays a session's answers on a counted clock. run() passes leaves to the sink and queues timers;
 * advance() hands due timers back to the session and runs what it answers, which may queue more.
 */
#include "session/VirtualExecutor.h"

#include <algorithm>
#include <type_traits>

namespace ostrel {

VirtualExecutor::VirtualExecutor(BridgeSession& session, Sink sink)
    : session_(session), sink_(std::move(sink)) {}

void VirtualExecutor::run(const BridgeSession::Work& work) {
    if (capture) {
        for (const BridgeSession::CaptureEvent& event : work.capture) {
            capture(now_, event);
        }
    }
    for (const BridgeSession::Step& step : work.steps) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, BridgeSession::Leaf>) {
                    sink_(now_, value.effect);
                } else if constexpr (std::is_same_v<T, BridgeSession::Timer>) {
                    // A negative delay is no sooner than now.
                    const std::int64_t delay = std::max<std::int64_t>(value.delay.count(), 0);
                    pending_.push({now_ + delay, armed_++, value});
                }
            },
            step);
    }
    // The reload's own answer is run in turn, after this work's steps.
    if (work.loadConfiguration && loadConfiguration) {
        if (auto config = loadConfiguration()) {
            run(session_.reload(std::move(*config)));
        }
    }
}

void VirtualExecutor::advance(std::int64_t ms) {
    const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
    // Timers armed along the way count too: advancing 1000 from 0, one due at 400 that arms
    // another for 500 fires both, at 400 and 900.
    while (!pending_.empty() && pending_.top().due <= until) {
        // Copied and popped first, because run() may push to the queue.
        Armed next = pending_.top();
        pending_.pop();
        now_ = next.due;
        run(session_.timerFired(next.timer));
    }
    now_ = until;
}

} // namespace ostrel
