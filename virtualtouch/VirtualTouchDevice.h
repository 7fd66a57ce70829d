#pragma once

#include "platform/VirtualMidiSystem.h"

#include <string>

namespace ostrel {

// The endpoints of a simulated MPC Touch on the in-process MIDI system: one entity per port, each
// with a source and a destination, named as the device names them, so the bridge finds it exactly
// as it finds the hardware.
struct VirtualTouch {
    MidiDeviceRef device = 0;
    MidiEntityRef publicEntity = 0;
    MidiEntityRef privateEntity = 0;
    MidiEndpointRef publicSource = 0;
    MidiEndpointRef publicDestination = 0;
    MidiEndpointRef privateSource = 0;
    MidiEndpointRef privateDestination = 0;
};

inline VirtualTouch addTouch(VirtualMidiSystem& midi, const std::string& name = "MPC Touch") {
    VirtualTouch touch;
    touch.device = midi.addDevice(name);
    touch.publicEntity = midi.addEntity(touch.device, name + " Public");
    touch.publicSource = midi.addSource(touch.publicEntity, name + " Public");
    touch.publicDestination = midi.addDestination(touch.publicEntity, name + " Public");
    touch.privateEntity = midi.addEntity(touch.device, name + " Private");
    touch.privateSource = midi.addSource(touch.privateEntity, name + " Private");
    touch.privateDestination = midi.addDestination(touch.privateEntity, name + " Private");
    midi.plug(touch.device);
    return touch;
}

} // namespace ostrel
