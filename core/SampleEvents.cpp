#include "core/BridgeCore.h"

#include "core/PadColour.h"

#include <algorithm>

namespace ostrel {

namespace {

// The first three components, each clamped to 0..127; absent for fewer than three.
std::optional<std::vector<int>> padColour(const std::vector<int>& rgb) {
    if (rgb.size() < 3) {
        return std::nullopt;
    }
    std::vector<int> colour(rgb.begin(), rgb.begin() + 3);
    for (int& component : colour) {
        component = std::clamp(component, 0, 0x7F);
    }
    return colour;
}

} // namespace

Effects BridgeCore::handle(const SampleEvent& sample) {
    Effects out;
    if (const auto* led = std::get_if<SampleEvent::Led>(&sample.value)) {
        sampleLeds[led->id] = led->v;
        if (std::find(bankLedIds.begin(), bankLedIds.end(), led->id) != bankLedIds.end()) {
            walkFeedback(out);
        }
    } else if (const auto* pad = std::get_if<SampleEvent::Pad>(&sample.value)) {
        if (auto colour = padColour(pad->rgb)) {
            samplePads[pad->i] = std::move(*colour);
        }
    } else if (const auto* hello = std::get_if<SampleEvent::Hello>(&sample.value)) {
        sampleLeds = hello->leds;
        samplePads.clear();
        for (const auto& [index, rgb] : hello->pads) {
            if (auto colour = padColour(rgb)) {
                samplePads[index] = std::move(*colour);
            }
        }
        walkFeedback(out);
    } else if (const auto* vm = std::get_if<SampleEvent::Vm>(&sample.value)) {
        out.push_back(Effect::log(std::string("Sample panel UART ") +
                                  (vm->connected ? "attached" : "detached")));
    }
    return finish(std::move(out));
}

Effects BridgeCore::start() {
    return finish({});
}

Effects BridgeCore::statusEffects() {
    lastStatus.clear();
    return finish({});
}

Effects BridgeCore::touchConnected() {
    // No fragment of an earlier connection may combine with the new one's bytes.
    for (PortRole role : allPortRoles) {
        parsers[role] = MidiStreamParser();
    }
    connected = true;
    sentLeds.clear();
    sentPads.clear();
    Effects out;
    if (lightsEnabled) {
        out.push_back(Effect::touchStartup());
    }
    return finish(std::move(out));
}

Effects BridgeCore::touchDisconnected() {
    Effects out = releaseAll();
    connected = false;
    sentLeds.clear();
    sentPads.clear();
    return finish(std::move(out));
}

Effects BridgeCore::stop() {
    Effects out = releaseAll();
    if (lightsEnabled && connected) {
        for (auto& [key, level] : sentLeds) {
            if (level == 0) {
                continue;
            }
            if (auto message = ledMessage(key, 0)) {
                out.push_back(std::move(*message));
            }
            level = 0;
        }
        if (profile.padColour.enabled) {
            const std::vector<int> black{0, 0, 0};
            for (int i = 0; i < static_cast<int>(profile.padColour.indexMap.size()); ++i) {
                if (auto sysex = padColourSysEx(profile.padColour, i, black)) {
                    out.push_back(Effect::toTouch(PortRole::Public, std::move(*sysex)));
                }
                sentPads[i] = black;
            }
        }
    }
    connected = false;
    lastStatus.clear();
    // Stopping ends the core's work: no light synchronisation follows, only the final status.
    out.push_back(Effect::ui(statusObject()));
    return out;
}

Effects BridgeCore::finish(Effects effects) {
    Effects lights = syncLights();
    effects.insert(effects.end(), std::make_move_iterator(lights.begin()),
                   std::make_move_iterator(lights.end()));
    UiObject status = statusObject();
    const std::string signature = std::get<std::string>(status.at("touch")) + "|" +
                                  (std::get<bool>(status.at("fullLevel")) ? "true" : "false") +
                                  "|" + std::get<std::string>(status.at("q4"));
    if (signature != lastStatus) {
        lastStatus = signature;
        effects.push_back(Effect::ui(std::move(status)));
    }
    return effects;
}

UiObject BridgeCore::statusObject() const {
    return {
        {"t", std::string("ui")},
        {"kind", std::string("bridge")},
        {"touch", std::string(connected ? "connected" : "offline")},
        {"fullLevel", fullLevel},
        {"q4", knobTarget(3).value_or("FADER")},
    };
}

Effects BridgeCore::releaseAll() {
    Effects out;
    while (!heldPads.empty()) { // ascending Touch note order
        padOff(heldPads.begin()->first, out);
    }
    for (Held& button : held) {
        for (Bytes& frame : button.release) {
            out.push_back(Effect::toSample(std::move(frame)));
        }
    }
    if (walk && walk->phase == Walk::Phase::pressed) {
        if (auto frame = controls.release(padBankControl)) {
            out.push_back(Effect::toSample(std::move(*frame)));
        }
    }
    releaseSampleShift(out);
    held.clear();
    buttonDown.clear();
    walk.reset();
    touchShift = false;
    for (int i = 0; i < static_cast<int>(qTouched.size()); ++i) {
        if (qTouched[i]) {
            qTouched[i] = false;
            out.push_back(knobObject(i));
        }
    }
    return out;
}

} // namespace ostrel
