#pragma once

#include "config/BridgeConfig.h"
#include "core/Messages.h"
#include "virtualtouch/TouchLights.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::soak {

// The emulator's LEDs and pad colours as the first frame of its page socket tells them; absent
// for a frame that is not such a snapshot.
std::optional<SampleEvent::Hello> panelFromPageSnapshot(const std::string& frame);

// Where what the Touch shows differs from what a bridge fresh from its start shows for that
// panel, one line each ("LED 82 on Public: shows 0, the panel says 2"). The lights that follow
// the bridge's own state (the Q-Link and full-level lights) are left out.
std::vector<std::string> pictureMismatches(const BridgeConfig& config,
                                           const SampleEvent::Hello& panel,
                                           const TouchLights& shown);

} // namespace ostrel::soak
