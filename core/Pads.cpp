#include "core/BridgeCore.h"

namespace ostrel {

namespace {

constexpr std::uint8_t padNoteOn = 0x99;  // channel 10
constexpr std::uint8_t padNoteOff = 0x89; // channel 10
constexpr std::uint8_t padPressureStatus = 0xA9;

} // namespace

int BridgeCore::padSampleNote(int touchNote) const {
    if (mapping.padsPassThrough) {
        return touchNote;
    }
    auto index = padIndexByNote.find(touchNote);
    if (index == padIndexByNote.end()) {
        return touchNote;
    }
    auto control = controls.controls.find("PAD " + std::to_string(index->second + 1));
    // A pad id that is no MIDI note would corrupt the note message; the Touch note is the
    // closest usable stand-in.
    if (control == controls.controls.end() || control->second.id < 0 || control->second.id > 0x7F) {
        return touchNote;
    }
    return control->second.id;
}

void BridgeCore::padOn(int note, int velocity, Effects& out) {
    const auto sampleNote = static_cast<std::uint8_t>(padSampleNote(note));
    heldPads.at(static_cast<std::size_t>(note)) = sampleNote;
    const auto sentVelocity = static_cast<std::uint8_t>(fullLevel ? 0x7F : velocity);
    out.push_back(Effect::toSample({padNoteOn, sampleNote, sentVelocity}));
}

void BridgeCore::padOff(int note, Effects& out) {
    std::optional<std::uint8_t>& pressed = heldPads.at(static_cast<std::size_t>(note));
    if (!pressed) {
        return;
    }
    // The note stored at the press, so a pad releases what it pressed even if the
    // translation changed meanwhile.
    const std::uint8_t sampleNote = *pressed;
    pressed.reset();
    out.push_back(Effect::toSample({padNoteOff, sampleNote, 0x00}));
}

void BridgeCore::padPressure(int note, int pressure, Effects& out) {
    const std::optional<std::uint8_t>& pressed = heldPads.at(static_cast<std::size_t>(note));
    const auto sampleNote = pressed ? *pressed : static_cast<std::uint8_t>(padSampleNote(note));
    out.push_back(
        Effect::toSample({padPressureStatus, sampleNote, static_cast<std::uint8_t>(pressure)}));
}

} // namespace ostrel
