#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"
#include "midi/TouchEndpoint.h"
#include "midi/TouchPortError.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

namespace ostrel {

// The process's one MIDI session with the MPC Touch, as an object: typed callbacks over the
// touch_ layer and errors in place of codes. Sends, rescans and queries from any instance act on
// the one open session.
class TouchPorts {
public:
    struct RescanResult {
        int count = 0;
        bool changed = false;
    };

    // Set both before open(): they are read on the MIDI system's threads. Each must only hand its
    // work on (to a queue, which may run it at once on that thread: see
    // SerialQueue::runOrQueue), never call back into the session.
    std::function<void(PortRole role, const Bytes& bytes, std::uint64_t timestampNs)> onPacket;
    std::function<void()> onSetupChanged;

    TouchPorts() = default;
    TouchPorts(const TouchPorts&) = delete;
    TouchPorts& operator=(const TouchPorts&) = delete;
    // Closes the session if this instance opened it and it is still open, so no callback can
    // reach a destroyed object.
    ~TouchPorts();

    // The number of Touch sources connected (0 when the Touch is not there yet).
    std::expected<int, TouchPortError> open(bool output);
    void close();

    std::int32_t send(PortRole role, std::span<const std::uint8_t> bytes);
    std::int32_t startup();
    RescanResult rescan();
    int inputCount() const;
    int outputMask() const;

    static std::int32_t validate(PortRole role, std::span<const std::uint8_t> bytes);
    static std::vector<Bytes> startupMessages();
    static std::string errorString(std::int32_t code);
    static std::uint64_t nowNs();
    static std::vector<TouchEndpoint> list();
};

} // namespace ostrel
