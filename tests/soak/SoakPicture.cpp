#include "tests/soak/SoakPicture.h"

#include "config/JSONValue.h"
#include "core/BridgeCore.h"
#include "virtualtouch/TouchOutput.h"

#include <algorithm>
#include <set>

namespace ostrel::soak {

namespace {

// Walks nested effects in order, so a later message overrides an earlier one. A delayed effect is
// applied at once, because only the final picture matters here. Other kinds leave the lights
// alone.
void applyToTouch(const Effect& effect, TouchLights& lights) {
    if (const auto* touch = effect.as<Effect::ToTouch>()) {
        lights.apply(TouchOutput::decode(touch->role, touch->bytes));
    } else if (const auto* batch = effect.as<Effect::Batch>()) {
        for (const Effect& member : batch->effects) {
            applyToTouch(member, lights);
        }
    } else if (const auto* after = effect.as<Effect::After>()) {
        applyToTouch(after->effect, lights);
    }
}

std::string roleName(PortRole role) {
    return role == PortRole::Public ? "Public" : "Private";
}

std::string colourText(const std::array<int, 3>& rgb) {
    return std::to_string(rgb[0]) + "/" + std::to_string(rgb[1]) + "/" + std::to_string(rgb[2]);
}

} // namespace

// Gives nothing for a frame of another type or one without usable LEDs and pads; the caller then
// tries again with a new snapshot.
std::optional<SampleEvent::Hello> panelFromPageSnapshot(const std::string& frame) {
    auto json = JSONValue::parse(frame);
    if (!json || json->get("t") == nullptr || json->get("t")->stringValue() == nullptr ||
        *json->get("t")->stringValue() != "panel") {
        return std::nullopt;
    }
    const JSONValue* leds = json->get("leds");
    const JSONValue* pads = json->get("pads");
    if (leds == nullptr || leds->objectPairs() == nullptr || pads == nullptr ||
        pads->arrayValue() == nullptr) {
        return std::nullopt;
    }
    SampleEvent::Hello panel;
    panel.vm = true;
    for (const auto& [id, level] : *leds->objectPairs()) {
        const auto value = level.intValue();
        if (!value) {
            return std::nullopt;
        }
        // JSON object keys are text, so the LED's number has to be converted: "37" becomes 37.
        panel.leds[std::stoi(id)] = static_cast<int>(*value);
    }
    int index = 0;
    // A pad's number is its place in the array. A malformed entry still takes its place, with no
    // channels or with -1 for a bad one, so the pads after it keep their numbers.
    for (const JSONValue& rgb : *pads->arrayValue()) {
        std::vector<int> channels;
        for (const JSONValue& channel : rgb.arrayValue() ? *rgb.arrayValue() : JSONValue::Array{}) {
            channels.push_back(static_cast<int>(channel.intValue().value_or(-1)));
        }
        panel.pads[index++] = std::move(channels);
    }
    return panel;
}

std::vector<std::string> pictureMismatches(const BridgeConfig& config,
                                           const SampleEvent::Hello& panel,
                                           const TouchLights& shown) {
    BridgeCore core(config, true);
    TouchLights expected;
    // The braces make the four calls from left to right, before any effect is applied. The core
    // has to be started and have its Touch before the panel's state reaches it, and the refresh
    // comes last.
    for (const Effects& effects : {core.start(), core.touchConnected(),
                                   core.handle(SampleEvent{panel}), core.refreshLights(false)}) {
        for (const Effect& effect : effects) {
            applyToTouch(effect, expected);
        }
    }

    const LightPlan& plan = core.lights();
    // Positions in plan.leds whose light depends on the bridge's own state. A core made just now
    // does not share that state with the running bridge, so these LEDs are not compared.
    std::set<std::size_t> ownState(plan.fullLevelLights.begin(), plan.fullLevelLights.end());
    for (const LightPlan::QLinkLight& light : plan.qlinkLights) {
        ownState.insert(light.leds.begin(), light.leds.end());
    }
    std::vector<std::string> mismatches;
    for (std::size_t position = 0; position < plan.leds.size(); ++position) {
        if (ownState.contains(position)) {
            continue;
        }
        const LedKey& key = plan.leds[position];
        const int says = expected.led(key.port, key.id);
        const int shows = shown.led(key.port, key.id);
        if (says != shows) {
            mismatches.push_back("LED " + std::to_string(key.id) + " on " + roleName(key.port) +
                                 ": shows " + std::to_string(shows) + ", the panel says " +
                                 std::to_string(says));
        }
    }
    // A pad has to match in all three channels. Pads are counted from 0, as in "pad 3: shows
    // 0/0/0, the panel says 127/0/0".
    for (int pad = 0; pad < TouchLights::padCount; ++pad) {
        if (expected.pad(pad) != shown.pad(pad)) {
            mismatches.push_back("pad " + std::to_string(pad) + ": shows " +
                                 colourText(shown.pad(pad)) + ", the panel says " +
                                 colourText(expected.pad(pad)));
        }
    }
    return mismatches;
}

} // namespace ostrel::soak
