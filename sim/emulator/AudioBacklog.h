#pragma once

#include "config/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace ostrel {

// The audio packets waiting for one listener. A listener that reads slower than real time would
// otherwise make the emulator hold ever more audio for it; here the oldest waiting packet is
// dropped once `capacity` are waiting, so memory stays bounded and what the listener does get is
// the most recent audio. Packets are shared, since every listener is sent the same ones.
// Not thread-safe: each listener's backlog lives on the server's queue.
class AudioBacklog {
public:
    using Packet = std::shared_ptr<const Bytes>;

    // 16 packets of 256 frames: about 93 ms of audio.
    static constexpr std::size_t defaultCapacity = 16;

    explicit AudioBacklog(std::size_t capacity = defaultCapacity);

    void push(Packet packet);
    // Removes and returns the oldest waiting packet, or null when none waits. The writer keeps it
    // until its write completes, so a drop never frees a packet being written.
    Packet take();

    bool empty() const { return packets_.empty(); }
    std::size_t size() const { return packets_.size(); }
    // Packets dropped since creation.
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t capacity_;
    std::deque<Packet> packets_;
    std::uint64_t dropped_ = 0;
};

} // namespace ostrel
