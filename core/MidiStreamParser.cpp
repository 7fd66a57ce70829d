#include "core/MidiStreamParser.h"

namespace ostrel {

std::vector<RawMessage> MidiStreamParser::feed(std::span<const std::uint8_t> bytes) {
    std::vector<RawMessage> messages;
    feed(bytes, messages);
    return messages;
}

void MidiStreamParser::feed(std::span<const std::uint8_t> bytes,
                            std::vector<RawMessage>& messages) {
    for (std::uint8_t b : bytes) {
        if (b >= 0xF8) {
            continue; // real-time bytes may appear anywhere and change nothing
        }
        if (b == 0xF7 || b == 0xF0) {
            inSysEx = b == 0xF0;
            running = 0;
            data.clear();
            continue;
        }
        if (inSysEx) {
            continue; // only 0xF7 ends a SysEx
        }
        if (b >= 0x80) {
            // A channel status starts running status; system common cancels it so that its
            // data bytes are dropped.
            running = b <= 0xEF ? b : 0;
            data.clear();
            continue;
        }
        if (running == 0) {
            continue;
        }
        data.push_back(b);
        std::uint8_t kind = running & 0xF0;
        if (kind == 0xC0 || kind == 0xD0) {
            messages.push_back({running, data[0], 0});
            data.clear();
        } else if (data.size() == 2) {
            messages.push_back({running, data[0], data[1]});
            data.clear();
        }
    }
}

void MidiStreamParser::reset() {
    running = 0;
    data.clear();
    inSysEx = false;
}

} // namespace ostrel
