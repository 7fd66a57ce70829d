#pragma once

#include "config/Bytes.h"
#include "config/TouchProfile.h"

#include <optional>
#include <span>

namespace ostrel {

// The SysEx message that colours one Touch pad: the emulator's pad `index` is looked up in the
// profile's index map, and the first three components of `rgb` are clamped to 0..127. Absent
// when the index or the mapped pad number is out of range, or fewer than three components.
std::optional<Bytes> padColourSysEx(const PadColourConfig& config, int index,
                                    std::span<const int> rgb);

} // namespace ostrel
