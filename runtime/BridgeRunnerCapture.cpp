// The runner's side of a session capture: what it receives, written down as it happens.

#include "runtime/BridgeRunner.h"

#include <type_traits>

namespace ostrel {

// From the owner's thread during start, before the bridge queue has work.
void BridgeRunner::openCapture() {
    if (!options_.capturePath) {
        return;
    }
    auto opened = SessionCapture::open(*options_.capturePath, *paths_, log);
    if (!opened) {
        // A bridge that cannot record still bridges.
        log("capture: " + opened.error());
        return;
    }
    capture_ = std::move(*opened);
    log("capture: recording to " + *options_.capturePath);
}

void BridgeRunner::capture(const BridgeSession::CaptureEvent& event) {
    if (!capture_) {
        return;
    }
    std::visit(
        [&](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Case, ReplayCommand>) {
                capture_->record(e);
            } else if constexpr (std::is_same_v<Case, BridgeSession::DelayScheduled>) {
                capture_->delayScheduled(e.number, e.ms);
            } else if constexpr (std::is_same_v<Case, BridgeSession::DelayFired>) {
                capture_->delayFired(e.number);
            } else {
                capture_->reloaded(*paths_);
            }
        },
        event);
}

// From the owner's thread at the end of the stop: the capture leaves the bridge queue there,
// and its last lines are written out here, not on the queue.
void BridgeRunner::closeCapture() {
    std::unique_ptr<SessionCapture> finished = q_->sync([this] { return std::move(capture_); });
}

} // namespace ostrel
