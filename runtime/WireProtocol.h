#pragma once

#include "core/Effect.h"
#include "core/Messages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// What crosses the bridge WebSocket: one JSON object per text frame, named by its "t" member.

// The emulator's message as a core event; absent for anything malformed, incomplete or unknown,
// which the bridge drops without a word.
std::optional<SampleEvent> decodeSampleMessage(std::string_view text);

// {"t":"send","hex":"90 24 7F"} for the MIDI bytes of one toSample effect.
std::string sendFrame(std::span<const std::uint8_t> bytes);

// A ui object as compact JSON with sorted keys; absent when it cannot be written.
std::optional<std::string> uiFrame(const UiObject& object);

} // namespace ostrel
