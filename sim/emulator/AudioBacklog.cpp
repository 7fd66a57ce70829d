#include "sim/emulator/AudioBacklog.h"

#include <utility>

namespace ostrel {

// A backlog of no packets would drop everything; one is the least that still plays.
AudioBacklog::AudioBacklog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void AudioBacklog::push(Packet packet) {
    if (packets_.size() == capacity_) {
        packets_.pop_front();
        ++dropped_;
    }
    packets_.push_back(std::move(packet));
}

AudioBacklog::Packet AudioBacklog::take() {
    if (packets_.empty()) {
        return nullptr;
    }
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

} // namespace ostrel
