/*
 * Checks how a backend name is turned into a MIDI system, and that the shared current system
 * persists until it is replaced.
 */
#include "platform/MidiSystemSelection.h"
#include "platform/VirtualMidiSystem.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MidiSystemSelection, OnlyVirtualSelectsTheVirtualSystem) {
    EXPECT_EQ(midiBackendNamed(nullptr), MidiBackend::Alsa);
    EXPECT_EQ(midiBackendNamed(""), MidiBackend::Alsa);
    EXPECT_EQ(midiBackendNamed("alsa"), MidiBackend::Alsa);
    // An unrecognised name falls back to ALSA, just as a null or empty one does.
    EXPECT_EQ(midiBackendNamed("coremidi"), MidiBackend::Alsa);
    EXPECT_EQ(midiBackendNamed("virtual"), MidiBackend::Virtual);
    EXPECT_EQ(midiBackendNamed("Virtual"), MidiBackend::Virtual);
    EXPECT_NE(dynamic_cast<VirtualMidiSystem*>(makeMidiSystem(MidiBackend::Virtual).get()),
              nullptr);
}

TEST(MidiSystemSelection, TheSystemInUseStaysUntilReplaced) {
    const auto chosen = std::make_shared<VirtualMidiSystem>();
    useMidiSystem(chosen);
    EXPECT_EQ(currentMidiSystem(), chosen);
    EXPECT_EQ(currentMidiSystem(), chosen);
    // Null clears the selection, so the next request makes a new system. Since chosen is still
    // held here, the new object cannot reuse its address and the comparison is reliable.
    useMidiSystem(nullptr);
    EXPECT_NE(currentMidiSystem(), chosen) << "a fresh one, as OSTREL_MIDI names it";
    EXPECT_NE(currentMidiSystem(), nullptr);
}

} // namespace
} // namespace ostrel
