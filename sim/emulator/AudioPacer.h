#pragma once

#include <cstdint>

namespace ostrel {

// When the stream's packets fall due, from a steady clock's readings in nanoseconds; it reads no
// clock itself, so it runs as well on virtual time. Audio is sent at real time in packets of a
// few milliseconds: after a stall (a suspended process, a starved timer) only a short catch-up
// is sent and the rest of the backlog is dropped, so listeners never get seconds in one burst.
class AudioPacer {
public:
    static constexpr std::int64_t sampleRate = 44100;
    // 256 frames, about 5.8 ms at 44100 Hz.
    static constexpr std::int64_t packetFrames = 256;
    // At most 8 packets (about 46 ms) at once after a stall.
    static constexpr std::int64_t maxCatchUpPackets = 8;

    explicit AudioPacer(std::int64_t startNs);

    // How many packets have fallen due since the last call (at most `maxCatchUpPackets`). A
    // packet is due once all its frames' time has passed since the start; a reading earlier than
    // the last one gives 0.
    std::int64_t packetsDue(std::int64_t nowNs);

    // When the next packet falls due, or the `packets`-th from now: what the sender's timer
    // waits for.
    std::int64_t nextDueNs(std::int64_t packets = 1) const;

private:
    std::int64_t startNs_;
    std::int64_t packetsCounted_ = 0; // sent or dropped since the start
};

} // namespace ostrel
