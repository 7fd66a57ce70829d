/*
 * Turns button edges into frames for the Sample, appended to `out` in the order they must go. An
 * edge looks its name up in `actions`; SHIFT has its own path, and other names go to press on the
 * way down and to release on the way up. A send or bank press leaves a Held record, so release
 * works without the mapping. `touchShift` follows the Touch's button and `sampleShift` what the
 * Sample was told; the two differ while a shifted action or a walk keeps the Sample's SHIFT up.
 */
#include "core/BridgeCore.h"

#include "config/MappingAction.h"
#include "core/QLink.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::string_view touchSuffix = " TOUCH";
constexpr int macroReleaseMs = 30; // how long each macro control stays pressed
constexpr int macroStepMs = 60;    // from one macro control's press to the next

} // namespace

void BridgeCore::edge(const std::string& name, bool down, PortRole role, const RawMessage& m,
                      Effects& out) {
    if (name.ends_with(touchSuffix)) {
        // The suffix alone does not decide: a name whose front part is no Q-Link goes on to the
        // mapping lookup below.
        if (auto index =
                qlinkIndex(std::string_view(name).substr(0, name.size() - touchSuffix.size()))) {
            knobTouch(*index, down, out);
            return;
        }
    }
    auto it = actions.find(name);
    if (it == actions.end() || !it->second) {
        if (down) {
            logUnknown(role, m, "unmapped Touch control " + name, out);
        }
        return;
    }
    if (name == "SHIFT") {
        shiftEdge(down, *it->second, out);
    } else if (down) {
        press(name, *it->second, out);
    } else {
        release(name, out);
    }
}

void BridgeCore::shiftEdge(bool down, const MappingEntry& entry, Effects& out) {
    if (!entry.send) {
        return;
    }
    if (down) {
        // Set before the early return, because press chooses the shifted entry by it even when no
        // SHIFT frame goes out.
        touchShift = true;
        // PAD BANK must never be pressed together with SHIFT, so a walk keeps it up.
        if (walk || sampleShift) {
            return;
        }
        if (auto frame = controls.press(*entry.send)) {
            out.push_back(Effect::toSample(std::move(*frame)));
            sampleShift = true;
        }
    } else {
        touchShift = false;
        if (sampleShift) {
            if (auto frame = controls.release(*entry.send)) {
                out.push_back(Effect::toSample(std::move(*frame)));
            }
        }
        sampleShift = false;
    }
}

std::string BridgeCore::shiftControl() const {
    if (auto it = actions.find("SHIFT"); it != actions.end() && it->second && it->second->send) {
        return *it->second->send;
    }
    return "SHIFT";
}

// Leaves `touchShift` alone, so restoreSampleShiftIfNeeded can still tell that the button is down.
void BridgeCore::releaseSampleShift(Effects& out) {
    if (sampleShift) {
        if (auto frame = controls.release(shiftControl())) {
            out.push_back(Effect::toSample(std::move(*frame)));
        }
    }
    sampleShift = false;
}

void BridgeCore::press(const std::string& name, const MappingEntry& entry, Effects& out) {
    const MappingEntry* effective = &entry;
    const bool combo = touchShift && entry.shift;
    if (combo) {
        // The shifted action stands on its own: the Sample must not see SHIFT along with it.
        effective = entry.shift.get();
        releaseSampleShift(out);
    }

    if (effective->send) {
        const std::string& send = *effective->send;
        auto frame = controls.press(send);
        if (!frame) {
            out.push_back(Effect::log("mapping " + name + ": no press frame for \"" + send + "\""));
            return;
        }
        out.push_back(Effect::toSample(std::move(*frame)));
        Held entryHeld{name, {}, combo, true};
        // Stored at press time, so letting go ends the control that was pressed even if SHIFT has
        // changed in between.
        if (auto releaseFrame = controls.release(send)) {
            entryHeld.release.push_back(std::move(*releaseFrame));
        }
        held.push_back(std::move(entryHeld));
        return;
    }

    if (effective->macro) {
        // Three usable steps press at 0, 60 and 120 ms and release at 30, 90 and 150 ms, so each
        // control is up before the next goes down. No Held is kept, so letting the button go does
        // not cut the macro short.
        int delay = 0;
        for (const std::string& control : *effective->macro) {
            auto pressFrame = controls.press(control);
            auto releaseFrame = controls.release(control);
            if (!pressFrame || !releaseFrame) {
                continue; // skipped steps leave no gap
            }
            Effect pressEffect = Effect::toSample(std::move(*pressFrame));
            out.push_back(delay == 0 ? pressEffect : Effect::after(delay, pressEffect));
            out.push_back(
                Effect::after(delay + macroReleaseMs, Effect::toSample(std::move(*releaseFrame))));
            delay += macroStepMs;
        }
        return;
    }

    if (effective->bridge) {
        const std::string& bridge = *effective->bridge;
        if (bridge == bridgeAction::qlinkBank) {
            qlinkAlternate = !qlinkAlternate;
            return;
        }
        if (bridge == bridgeAction::fullLevel) {
            fullLevel = !fullLevel;
            return;
        }
        if (bridge == bridgeAction::bank && effective->bank) {
            // This Held has no frames and `sends` is false, so its release sends nothing and does
            // not bring SHIFT back.
            held.push_back(Held{name, {}, combo, false});
            startWalk(*effective->bank, out);
            return;
        }
    }

    out.push_back(Effect::log("mapping " + name + ": entry has no usable action"));
}

void BridgeCore::release(std::string_view name, Effects& out) {
    auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.name == name; });
    // Macros, toggles and failed presses leave no Held, so their release ends here.
    if (it == held.end()) {
        return;
    }
    Held ended = std::move(*it);
    // Must come before the restore below, which would otherwise find this same combination still
    // held and keep SHIFT up.
    held.erase(it);
    for (Bytes& frame : ended.release) {
        out.push_back(Effect::toSample(std::move(frame)));
    }
    if (ended.combo && ended.sends) {
        restoreSampleShiftIfNeeded(out);
    }
}

// With SHIFT down and shifted sends A and B held, releasing A changes nothing here; releasing B
// then presses the Sample's SHIFT again.
void BridgeCore::restoreSampleShiftIfNeeded(Effects& out) {
    if (!touchShift || sampleShift || walk) {
        return;
    }
    // Another shifted combination still held keeps the Sample's SHIFT up until it ends too.
    if (std::any_of(held.begin(), held.end(), [](const Held& h) { return h.combo && h.sends; })) {
        return;
    }
    if (auto frame = controls.press(shiftControl())) {
        out.push_back(Effect::toSample(std::move(*frame)));
        sampleShift = true;
    }
}

} // namespace ostrel
