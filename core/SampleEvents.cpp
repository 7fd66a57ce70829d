#include "core/BridgeCore.h"

#include "core/PadColour.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace ostrel {

namespace {

// Stores the first three components of `rgb`, each clamped to 0..127, as the colour of pad
// `index`, in place of the one before; does nothing for fewer than three.
void storePadColour(std::map<int, std::vector<int>>& pads, int index, const std::vector<int>& rgb) {
    if (rgb.size() < 3) {
        return;
    }
    std::vector<int>& colour = pads[index];
    colour.assign(rgb.begin(), rgb.begin() + 3);
    for (int& component : colour) {
        component = std::clamp(component, 0, 0x7F);
    }
}

// The status object's "touch" value.
std::string_view touchStatus(bool connected) {
    return connected ? "connected" : "offline";
}

// The status object's "q4" value while the fourth knob drives nothing.
constexpr std::string_view noKnobTarget = "FADER";

std::string joined(std::span<const std::string_view> parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

// Whether `text` is `parts` joined by `separator`, without building the joined text.
bool isJoined(std::string_view text, std::span<const std::string_view> parts, char separator) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != separator) {
                return false;
            }
            text.remove_prefix(1);
        }
        if (!text.starts_with(parts[i])) {
            return false;
        }
        text.remove_prefix(parts[i].size());
    }
    return text.empty();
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
        storePadColour(samplePads, pad->i, pad->rgb);
    } else if (const auto* hello = std::get_if<SampleEvent::Hello>(&sample.value)) {
        sampleLeds = hello->leds;
        samplePads.clear();
        for (const auto& [index, rgb] : hello->pads) {
            storePadColour(samplePads, index, rgb);
        }
        walkFeedback(out);
    } else if (const auto* vm = std::get_if<SampleEvent::Vm>(&sample.value)) {
        out.push_back(Effect::log(std::string("Sample panel UART ") +
                                  (vm->connected ? "attached" : "detached")));
    }
    return finish(std::move(out));
}

SampleEvent::Hello BridgeCore::samplePicture() const {
    return {.leds = sampleLeds, .pads = samplePads, .vm = false};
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
    forgetSentLeds();
    forgetSentPads();
    Effects out;
    if (lightsEnabled) {
        out.push_back(Effect::touchStartup());
    }
    return finish(std::move(out));
}

Effects BridgeCore::touchDisconnected() {
    Effects out = releaseAll();
    connected = false;
    forgetSentLeds();
    forgetSentPads();
    return finish(std::move(out));
}

Effects BridgeCore::stop() {
    Effects out = releaseAll();
    if (lightsEnabled && connected) {
        for (std::size_t position : lightPlan.ledOrder) {
            std::optional<int>& level = sentLeds[position];
            if (!level || *level == 0) {
                continue;
            }
            if (auto message = ledMessage(lightPlan.leds[position], 0)) {
                out.push_back(std::move(*message));
            }
            level = 0;
        }
        if (profile.padColour.enabled) {
            for (std::size_t i = 0; i < sentPads.size(); ++i) {
                if (auto sysex = padColourSysEx(profile.padColour, static_cast<int>(i), black)) {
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
    syncLights(effects);
    // Most inputs leave the status as it was, so the signature is compared piece by piece and
    // the text and the object are only built when it changed.
    const std::optional<std::string> q4 = knobTarget(3);
    const std::array<std::string_view, 3> signature{touchStatus(connected),
                                                    fullLevel ? "true" : "false",
                                                    q4 ? std::string_view(*q4) : noKnobTarget};
    if (!isJoined(lastStatus, signature, '|')) {
        lastStatus = joined(signature, '|');
        effects.push_back(Effect::ui(statusObject()));
    }
    return effects;
}

UiObject BridgeCore::statusObject() const {
    return {
        {"t", std::string("ui")},
        {"kind", std::string("bridge")},
        {"touch", std::string(touchStatus(connected))},
        {"fullLevel", fullLevel},
        {"q4", knobTarget(3).value_or(std::string(noKnobTarget))},
    };
}

Effects BridgeCore::releaseAll() {
    Effects out;
    for (std::size_t note = 0; note < heldPads.size(); ++note) { // ascending Touch note order
        padOff(static_cast<int>(note), out);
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
