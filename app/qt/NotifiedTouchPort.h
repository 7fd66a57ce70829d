#pragma once

#include "app/DirectTouchReceiver.h"

#include <memory>
#include <string>

namespace ostrel {

// Opens the direct-touch socket under `name`, its datagrams read on the main thread's event loop
// as they arrive; nothing when another receiver holds the name. `log` hears of messages dropped
// because another user sent them.
std::unique_ptr<DirectTouchPort> openNotifiedTouchPort(const std::string& name,
                                                       DirectTouchReceiver::Handler handler,
                                                       DirectTouchReceiver::Log log = {});

} // namespace ostrel
