#pragma once

#include <cstdint>
#include <string>

namespace ostrel::emulator {

// Where the emulator serves on this machine: fixed by the emulator itself, so the bridge, the app
// and the stand-in all speak of the same ports and folder.
inline constexpr const char* host = "127.0.0.1";
// Its page over HTTP and, on the same port, the bridge socket.
inline constexpr std::uint16_t pagePort = 8765;
// The lab's control port.
inline constexpr std::uint16_t controlPort = 5554;
// Its audio stream.
inline constexpr std::uint16_t audioPort = 5557;
// Its folder under the repository.
inline constexpr const char* folder = "vendor/revovoz-evi-vavado";

// "ws://127.0.0.1:8765/bridge"
inline std::string bridgeURL() {
    return std::string("ws://") + host + ":" + std::to_string(pagePort) + "/bridge";
}
// "http://127.0.0.1:8765/touch"
inline std::string pageURL() {
    return std::string("http://") + host + ":" + std::to_string(pagePort) + "/touch";
}

} // namespace ostrel::emulator
