#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"
#include "virtualtouch/TouchOutput.h"

#include <vector>

namespace ostrel {

// The MPC Touch's own side of its two ports, wherever a simulated one is plugged in (the
// in-process MIDI system or a real sequencer): what it plays reaches the bridge, and what the
// bridge sends it is collected, read back as the device reads it. Both calls may come from
// different threads.
class SimulatedTouch {
public:
    virtual ~SimulatedTouch() = default;

    // Sends complete messages from the port of that role; false when they could not be sent.
    virtual bool play(PortRole role, const Bytes& bytes) = 0;
    // What reached the Touch since the last call, in the order it arrived on each port.
    virtual std::vector<TouchOutput> takeReceived() = 0;

    // Pulls the cable, and puts it back; plug() is false when the Touch could not come back as
    // it was.
    virtual void unplug() = 0;
    virtual bool plug() = 0;
};

} // namespace ostrel
