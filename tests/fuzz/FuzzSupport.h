#pragma once

#include "config/JSONValue.h"
#include "core/Effect.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The entry point every fuzz target defines: libFuzzer's in a campaign, the replay driver's when
// a corpus is replayed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ostrel::fuzz {

// Aborts with `what` when a target's property does not hold, so that libFuzzer keeps the input
// and the replay fails.
void require(bool holds, std::string_view what);

// The fuzz input as text, bytes as they are.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A file of the repository's source tree read and parsed as the program reads its configuration;
// aborts when it cannot be, since every target that uses one depends on it.
JSONValue shippedObject(const std::string& relativePath);

// Whether `bytes` is a run of complete MIDI messages: each starts with a status byte, carries
// exactly the data bytes (< 0x80) its status takes, and a SysEx ends with 0xF7.
bool isWellFormedMidi(std::span<const std::uint8_t> bytes);

// Which outgoing frames are held to MIDI: all, or only the Touch's. Frames to the emulator are
// the panel table's templates, which may hold any byte; from the shipped table they are MIDI.
enum class Checked { all, touchOnly };

// Requires every MIDI effect in `effects` that `checked` covers, nested ones included, to be well
// formed and non-empty.
void requireWellFormedMidi(const Effects& effects, Checked checked = Checked::all);

} // namespace ostrel::fuzz
