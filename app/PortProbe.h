#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace ostrel {

// Whether something accepts TCP connections on 127.0.0.1 at the port, trying for at most the
// time-out; the connection is closed at once. The error is the system's text when the probe
// cannot be made at all (no socket), which is not the same as nobody listening.
std::expected<bool, std::string> probeLoopbackPort(std::uint16_t port,
                                                   std::chrono::milliseconds timeout);

} // namespace ostrel
