#pragma once

#include "core/Messages.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

// Incremental parser for one port's byte stream: running status, real-time bytes skipped
// anywhere, SysEx bodies and system-common messages dropped. A message split across packets
// is completed by the next packet.
class MidiStreamParser {
public:
    // Returns the channel messages these bytes complete, in stream order.
    std::vector<RawMessage> feed(std::span<const std::uint8_t> bytes);
    // The same, appended to `messages`, whose storage a caller that feeds packet after packet
    // can keep.
    void feed(std::span<const std::uint8_t> bytes, std::vector<RawMessage>& messages);
    void reset();

    std::uint8_t running = 0;       // current channel status, 0 when none
    std::vector<std::uint8_t> data; // data bytes of the message in progress
    bool inSysEx = false;
};

} // namespace ostrel
