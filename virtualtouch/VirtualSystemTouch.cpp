/*
 * Joins a simulated Touch to the in-process MIDI system through the handles addTouch returned.
 * Played bytes are fed into the source of their port, and what was sent to the two destinations is
 * collected and decoded on request.
 */
#include "virtualtouch/VirtualSystemTouch.h"

#include "platform/MidiSystemSelection.h"

namespace ostrel {

// midi_ is declared before touch_ and so is initialised first; addTouch must use the member, as
// the parameter has been moved from.
VirtualSystemTouch::VirtualSystemTouch(std::shared_ptr<VirtualMidiSystem> midi)
    : midi_(std::move(midi)), touch_(addTouch(*midi_)) {}

std::unique_ptr<VirtualSystemTouch> VirtualSystemTouch::onProcessMidiSystem() {
    auto midi = std::make_shared<VirtualMidiSystem>();
    useMidiSystem(midi);
    return std::make_unique<VirtualSystemTouch>(std::move(midi));
}

void VirtualSystemTouch::unplug() {
    midi_->unplug(touch_.device);
}

bool VirtualSystemTouch::plug() {
    midi_->plug(touch_.device);
    return true;
}

bool VirtualSystemTouch::play(PortRole role, const Bytes& bytes) {
    midi_->feed(role == PortRole::Public ? touch_.publicSource : touch_.privateSource, bytes);
    return true;
}

std::vector<TouchOutput> VirtualSystemTouch::takeReceived() {
    std::vector<TouchOutput> out;
    // Order is kept within a port but not between them: all Public messages come before the
    // Private ones.
    for (auto [destination, role] : {std::pair{touch_.publicDestination, PortRole::Public},
                                     std::pair{touch_.privateDestination, PortRole::Private}}) {
        for (const Bytes& bytes : midi_->takeSent(destination)) {
            out.push_back(TouchOutput::decode(role, bytes));
        }
    }
    return out;
}

} // namespace ostrel
