#include "tests/fuzz/ConfigDrive.h"

#include "config/ConfigLoading.h"
#include "core/BridgeCore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <variant>

namespace ostrel::fuzz {

const ShippedObjects& shippedObjects() {
    static const ShippedObjects objects{
        shippedObject(RepoPaths::profileFile),
        shippedObject(RepoPaths::mappingFile),
        shippedObject(RepoPaths::controlsFile),
    };
    return objects;
}

std::optional<JSONValue> objectOf(std::string_view text) {
    auto json = JSONValue::parse(text);
    if (!json || json->objectPairs() == nullptr) {
        return std::nullopt;
    }
    return std::move(*json);
}

namespace {

// The packet a control sends when pressed (on) or let go; channels and numbers are masked as the
// hardware would send them.
Bytes controlPacket(const TouchControl& control, bool on) {
    const auto channel = static_cast<std::uint8_t>(control.channel & 0x0F);
    const auto id = static_cast<std::uint8_t>(control.id & 0x7F);
    if (control.kind == ControlKind::cc) {
        return {static_cast<std::uint8_t>(0xB0 | channel), id, std::uint8_t(on ? 0x7F : 0x00)};
    }
    return {static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), id,
            std::uint8_t(on ? 0x7F : 0x00)};
}

} // namespace

void driveConfig(const JSONValue& profile, const JSONValue& mapping, const JSONValue& controls,
                 Checked checked) {
    auto config = bridgeConfigFromJSON(profile, mapping, controls);
    if (!config) {
        require(!config.error().description().empty(), "a configuration error without a text");
        return;
    }
    // Whatever numbers the files name, what goes out is well-formed MIDI: an LED that does not
    // fit a data byte is not driven.
    const BridgeConfig loaded = *config;
    BridgeCore core(std::move(*config), true);
    requireWellFormedMidi(core.start(), checked);
    requireWellFormedMidi(core.touchConnected(), checked);

    SampleEvent::Hello hello;
    hello.vm = true;
    for (const auto& [name, control] : loaded.controls.controls) {
        if (control.led) {
            hello.leds[*control.led] = 2;
        }
    }
    for (int pad = 0; pad < 16; ++pad) {
        hello.pads[pad] = {pad * 8, 127 - pad * 8, 64};
    }
    requireWellFormedMidi(core.handle(SampleEvent{hello}), checked);

    for (const TouchControl& control : loaded.profile.controls) {
        for (bool on : {true, false}) {
            requireWellFormedMidi(
                core.handle(TouchMessage{control.port, controlPacket(control, on)}), checked);
        }
    }
    requireWellFormedMidi(core.refreshLights(false), checked);
    requireWellFormedMidi(core.stop(), checked);
}

} // namespace ostrel::fuzz
