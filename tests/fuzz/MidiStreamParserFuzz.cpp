// Property: the MIDI stream parser gives the same messages whether a port's bytes arrive in one
// packet or cut anywhere into several, and every message it gives is a complete channel message
// (status 0x80..0xEF, data bytes below 0x80, no second data byte for program change and channel
// pressure). The first byte of the input chooses the cut points; the rest is the stream.
#include "tests/fuzz/FuzzSupport.h"

#include "core/MidiStreamParser.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::fuzz::require;
    if (size == 0) {
        return 0;
    }
    std::uint32_t seed = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    ostrel::MidiStreamParser whole;
    const auto expected = whole.feed(stream);
    for (const auto& m : expected) {
        require(m.status >= 0x80 && m.status <= 0xEF, "a message without a channel status");
        require(m.d1 < 0x80 && m.d2 < 0x80, "a message with a data byte of 0x80 or more");
        require((m.kind() != 0xC0 && m.kind() != 0xD0) || m.d2 == 0,
                "a one-data-byte message with a second data byte");
    }

    ostrel::MidiStreamParser pieces;
    std::vector<ostrel::RawMessage> got;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u; // cut lengths 0..7, repeatable from the first byte
        const std::size_t length = std::min<std::size_t>((seed >> 16) % 8, stream.size() - at);
        pieces.feed(stream.subspan(at, length), got);
        at += length;
    }
    require(got == expected, "cutting the stream changed the messages");
    require(pieces.running == whole.running && pieces.data == whole.data &&
                pieces.inSysEx == whole.inSysEx,
            "cutting the stream changed the parser's final state");
    return 0;
}
