#pragma once

#include "platform/MidiSystem.h"

#include <memory>

namespace ostrel {

enum class MidiBackend { Alsa, Virtual };

// The backend named by OSTREL_MIDI's value: "virtual" (any letter case) selects the in-process
// system; unset, empty, "alsa" or anything else selects the ALSA sequencer.
MidiBackend midiBackendNamed(const char* value);

std::shared_ptr<MidiSystem> makeMidiSystem(MidiBackend backend);

// The process's MIDI system: the one last given to useMidiSystem, or else the one OSTREL_MIDI
// names, made on first use. An open Touch session keeps the system it was opened on.
std::shared_ptr<MidiSystem> currentMidiSystem();
void useMidiSystem(std::shared_ptr<MidiSystem> system);

} // namespace ostrel
