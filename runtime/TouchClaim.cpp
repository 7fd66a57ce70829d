/*
 * Looks for conflicting programs first and takes the lock only when none is found; either refusal
 * comes back as its own kind of BridgeError.
 */
#include "runtime/TouchClaim.h"

#include "runtime/OwnerCheck.h"

namespace ostrel {

std::expected<std::unique_ptr<BridgeLock>, BridgeError> claimTouch() {
    if (auto conflicts = OwnerCheck::check(); !conflicts.empty()) {
        return std::unexpected(BridgeError::ownerConflict(std::move(conflicts)));
    }
    auto lock = BridgeLock::acquire();
    if (!lock) {
        return std::unexpected(BridgeError::lockHeld(lock.error().description()));
    }
    return std::move(*lock);
}

} // namespace ostrel
