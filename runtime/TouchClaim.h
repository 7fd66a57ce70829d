#pragma once

#include "runtime/BridgeError.h"
#include "runtime/BridgeLock.h"

#include <expected>
#include <memory>

namespace ostrel {

// The two guards that come before any port of the Touch is opened: no other program that may own
// the Touch is running, and no other bridge of this user holds the lock. The claim lasts as long
// as the returned lock is held.
std::expected<std::unique_ptr<BridgeLock>, BridgeError> claimTouch();

} // namespace ostrel
