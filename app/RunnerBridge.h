#pragma once

#include "app/AppSeams.h"

#include <memory>

namespace ostrel {

// The App's bridge seam over a real BridgeRunner: one runner per start, its callbacks set before
// it starts.
std::shared_ptr<AppBridge> makeRunnerBridge(const BridgeOptions& options, AppSeams::Line log,
                                            std::function<void(BridgeRunner::State)> onStateChange);

} // namespace ostrel
