#pragma once

#include "app/AppSeams.h"

#include <memory>

namespace ostrel {

// The App's bridge seam over a real BridgeRunner: one runner per start, its callbacks set before
// it starts. `prepare`, when given, sees the runner before it starts, for a front end that sets
// its other callbacks and keeps it to talk to the running bridge.
std::shared_ptr<AppBridge>
makeRunnerBridge(const BridgeOptions& options, AppSeams::Line log,
                 std::function<void(BridgeRunner::State)> onStateChange,
                 const std::function<void(const std::shared_ptr<BridgeRunner>&)>& prepare = {});

} // namespace ostrel
