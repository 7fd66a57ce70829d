// The runner's side of a session capture: what it receives, written down as it happens.

#include "runtime/BridgeRunner.h"

namespace ostrel {

// From the owner's thread during start, before the bridge queue has work.
void BridgeRunner::openCapture(const RepoPaths& paths) {
    if (!options_.capturePath) {
        return;
    }
    auto opened = SessionCapture::open(*options_.capturePath, paths, log);
    if (!opened) {
        // A bridge that cannot record still bridges.
        log("capture: " + opened.error());
        return;
    }
    capture_ = std::move(*opened);
    log("capture: recording to " + *options_.capturePath);
}

std::uint64_t BridgeRunner::captureDelay(std::int64_t ms) {
    return capture_ ? capture_->delayScheduled(ms) : 0;
}

void BridgeRunner::captureDelayFired(std::uint64_t token) {
    if (capture_) {
        capture_->delayFired(token);
    }
}

// From the owner's thread at the end of the stop: the capture leaves the bridge queue there,
// and its last lines are written out here, not on the queue.
void BridgeRunner::closeCapture() {
    std::unique_ptr<SessionCapture> finished = q_->sync([this] { return std::move(capture_); });
}

} // namespace ostrel
