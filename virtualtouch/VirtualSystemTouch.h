#pragma once

#include "platform/VirtualMidiSystem.h"
#include "virtualtouch/SimulatedTouch.h"
#include "virtualtouch/VirtualTouchDevice.h"

#include <memory>

namespace ostrel {

// A simulated MPC Touch plugged into the in-process MIDI system, found by the bridge as it finds
// the hardware.
class VirtualSystemTouch : public SimulatedTouch {
public:
    // Plugs the Touch in at once.
    explicit VirtualSystemTouch(std::shared_ptr<VirtualMidiSystem> midi);
    // A Touch on a fresh in-process system made the process's MIDI system, so a bridge started
    // afterwards finds it.
    static std::unique_ptr<VirtualSystemTouch> onProcessMidiSystem();

    // While out the bridge neither hears it nor reaches it, and the device comes back dark, as
    // after its start-up.
    void unplug() override;
    bool plug() override;

    bool play(PortRole role, const Bytes& bytes) override;
    std::vector<TouchOutput> takeReceived() override;

private:
    std::shared_ptr<VirtualMidiSystem> midi_;
    VirtualTouch touch_;
};

} // namespace ostrel
