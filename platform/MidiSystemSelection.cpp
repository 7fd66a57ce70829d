/*
 * Picks the MIDI backend and keeps one shared instance for the process. Both accessors take the
 * same lock, so simultaneous first calls build a single system, and callers hold their own
 * reference to it.
 */
#include "platform/MidiSystemSelection.h"

#include "platform/AlsaMidiSystem.h"
#include "platform/VirtualMidiSystem.h"

#include <cstdlib>
#include <mutex>
#include <strings.h>

namespace ostrel {

namespace {

std::mutex g_selectionLock;
std::shared_ptr<MidiSystem> g_current;

} // namespace

MidiBackend midiBackendNamed(const char* value) {
    return value != nullptr && strcasecmp(value, "virtual") == 0 ? MidiBackend::Virtual
                                                                 : MidiBackend::Alsa;
}

std::shared_ptr<MidiSystem> makeMidiSystem(MidiBackend backend) {
    if (backend == MidiBackend::Virtual) {
        return std::make_shared<VirtualMidiSystem>();
    }
    return std::make_shared<AlsaMidiSystem>();
}

std::shared_ptr<MidiSystem> currentMidiSystem() {
    std::lock_guard lock(g_selectionLock);
    if (!g_current) {
        g_current = makeMidiSystem(midiBackendNamed(std::getenv("OSTREL_MIDI")));
    }
    return g_current;
}

void useMidiSystem(std::shared_ptr<MidiSystem> system) {
    std::lock_guard lock(g_selectionLock);
    // A null system makes the next currentMidiSystem call build one from OSTREL_MIDI again.
    // Callers still holding the previous system keep it alive.
    g_current = std::move(system);
}

} // namespace ostrel
