#pragma once

#include "platform/VirtualMidiSystem.h"
#include "sim/SimulatedTouch.h"
#include "sim/VirtualTouchDevice.h"

#include <map>
#include <memory>
#include <mutex>

namespace ostrel {

// A simulated MPC Touch plugged into the in-process MIDI system, found by the bridge as it finds
// the hardware.
class VirtualSystemTouch : public SimulatedTouch {
public:
    // Plugs the Touch in at once.
    explicit VirtualSystemTouch(std::shared_ptr<VirtualMidiSystem> midi);

    bool play(PortRole role, const Bytes& bytes) override;
    std::vector<TouchOutput> takeReceived() override;

private:
    std::shared_ptr<VirtualMidiSystem> midi_;
    VirtualTouch touch_;
    std::mutex lock_;
    std::map<MidiEndpointRef, std::size_t> taken_; // per destination, messages handed over
};

} // namespace ostrel
