#pragma once

#include "app/DirectTouchReceiver.h"

#include <memory>
#include <string>

namespace ostrel {

// Opens the direct-touch socket under `name`, its datagrams read on the main thread's event loop
// as they arrive; nothing when another receiver holds the name.
std::unique_ptr<DirectTouchPort> openNotifiedTouchPort(const std::string& name,
                                                       DirectTouchReceiver::Handler handler);

} // namespace ostrel
