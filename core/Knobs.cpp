/*
 * Turns knob turns and touches into controller frames for the emulator and knob objects for the
 * ui. The target is worked out afresh at each call from the mapping entry and the shift state,
 * while the last value and touch state are kept per knob for later ui objects.
 */
#include "core/BridgeCore.h"

#include "core/QLink.h"

namespace ostrel {

std::optional<std::string> BridgeCore::knobTarget(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= knobEntries.size() ||
        !knobEntries[static_cast<std::size_t>(index)]) {
        return std::nullopt;
    }
    const MappingEntry& entry = *knobEntries[static_cast<std::size_t>(index)];
    // The alternate mode only ever concerns the fourth knob; SHIFT on the Touch inverts it.
    const bool alternate = index == 3 ? qlinkAlternate != touchShift : touchShift;
    // With qlinkAlternate and touchShift both true, index 3 takes the plain send; so does an entry
    // with no shifted send.
    if (alternate && entry.shift && entry.shift->send) {
        return entry.shift->send;
    }
    return entry.send;
}

void BridgeCore::knob(int index, const std::string& name, int value, PortRole role,
                      const RawMessage& m, Effects& out) {
    // The absolute controller value goes through unchanged: no scaling or smoothing.
    if (auto target = knobTarget(index)) {
        if (auto frame = controls.set(*target, value)) {
            // Stored before knobObject reads it, and only once a frame exists: a failed set keeps
            // the old value and is logged.
            knobValue[index] = value;
            out.push_back(Effect::toSample(std::move(*frame)));
            out.push_back(knobObject(index));
            return;
        }
    }
    logUnknown(role, m, "unmapped Touch control " + name, out);
}

void BridgeCore::knobTouch(int index, bool down, Effects& out) {
    qTouched[index] = down;
    out.push_back(knobObject(index));
}

Effect BridgeCore::knobObject(int index) const {
    return Effect::ui({
        {"t", std::string("ui")},
        {"kind", std::string("knob")},
        {"name", knobTarget(index).value_or(qlinkName(index))},
        {"q", qlinkName(index)},
        {"value", std::int64_t{knobValue[index]}},
        {"touched", qTouched[index]},
    });
}

} // namespace ostrel
