/*
 * Plays the Touch's side of a virtual MIDI system: packets are fed in by port role, and what was
 * sent to its two destinations is collected and decoded.
 */
#include "sim/VirtualSystemTouch.h"

namespace ostrel {

VirtualSystemTouch::VirtualSystemTouch(std::shared_ptr<VirtualMidiSystem> midi)
    : midi_(std::move(midi)), touch_(addTouch(*midi_)) {}

bool VirtualSystemTouch::play(PortRole role, const Bytes& bytes) {
    midi_->feed(role == PortRole::Public ? touch_.publicSource : touch_.privateSource, bytes);
    return true;
}

std::vector<TouchOutput> VirtualSystemTouch::takeReceived() {
    std::lock_guard guard(lock_);
    std::vector<TouchOutput> out;
    for (auto [destination, role] : {std::pair{touch_.publicDestination, PortRole::Public},
                                     std::pair{touch_.privateDestination, PortRole::Private}}) {
        const std::vector<Bytes> sent = midi_->sent(destination);
        // The count is kept by reference, so each message is returned once: with 3 of 5 taken, the
        // last two follow.
        for (std::size_t& taken = taken_[destination]; taken < sent.size(); ++taken) {
            out.push_back(TouchOutput::decode(role, sent[taken]));
        }
    }
    return out;
}

} // namespace ostrel
