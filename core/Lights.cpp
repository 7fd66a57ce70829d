#include "core/BridgeCore.h"

#include "core/PadColour.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

constexpr int ledOff = 0;
constexpr int ledDim = 1;
constexpr int ledLit = 2;

// An emulator LED value as a Touch LED level: off, dim or lit.
int ledLevel(int value) {
    return std::clamp(value, ledOff, ledLit);
}

} // namespace

std::optional<Effect> BridgeCore::ledMessage(LedKey key, int level) {
    // Numbers and levels travel as MIDI data bytes, 0 to 127: one from 128 up would read as a
    // status byte and garble the Touch's stream. A configuration can ask for one that does not
    // fit, and that LED is then simply not driven.
    auto fitsDataByte = [](int v) {
        return v >= 0 && v <= 0x7F;
    };
    if (!fitsDataByte(key.id) || !fitsDataByte(level)) {
        return std::nullopt;
    }
    return Effect::toTouch(
        key.port, {0xB0, static_cast<std::uint8_t>(key.id), static_cast<std::uint8_t>(level)});
}

// The picture the Touch's LEDs should show, one level per LED of the plan, written into the
// caller's storage so that a sync reuses it.
void BridgeCore::desiredLeds(std::vector<int>& levels) const {
    const LightPlan& plan = lightPlan;
    auto sampleLevel = [&](std::optional<int> sampleLed) {
        if (!sampleLed) {
            return ledOff;
        }
        auto value = sampleLeds.find(*sampleLed);
        return value != sampleLeds.end() ? ledLevel(value->second) : ledOff;
    };
    auto bankLit = [&](int i) {
        if (static_cast<std::size_t>(i) >= bankLedIds.size()) {
            return false;
        }
        auto value = sampleLeds.find(bankLedIds[static_cast<std::size_t>(i)]);
        return value != sampleLeds.end() && value->second > 0;
    };

    levels.assign(plan.leds.size(), ledOff);

    // Several buttons sharing one LED show the brightest of their controls.
    for (const LightPlan::ActionLight& light : plan.actionLights) {
        levels[light.led] = std::max(levels[light.led], sampleLevel(light.sampleLed));
    }

    for (const LightPlan::ModeLight& light : plan.modeLights) {
        int level = sampleLevel(light.lit);
        if (sampleLevel(light.dim) > ledOff) {
            level = std::max(level, ledDim);
        }
        levels[light.led] = level;
    }

    for (std::size_t led : plan.fullLevelLights) {
        levels[led] = fullLevel ? ledLit : ledOff;
    }

    for (const LightPlan::BankLight& light : plan.bankLights) {
        // A bank button for A..D also shows, dimmer, the bank four places later (E..H).
        const int level = bankLit(light.bank)       ? mapping.litAtoD
                          : bankLit(light.bank + 4) ? mapping.dimEtoH
                                                    : ledOff;
        for (std::size_t led : light.leds) {
            levels[led] = level;
        }
    }

    if (!plan.qlinkLights.empty()) {
        const std::optional<std::string> target = knobTarget(3);
        for (const LightPlan::QLinkLight& light : plan.qlinkLights) {
            const bool lit =
                target && std::ranges::find(light.targets, *target) != light.targets.end();
            for (std::size_t led : light.leds) {
                levels[led] = lit ? ledLit : ledOff;
            }
        }
    }
}

void BridgeCore::syncLights(Effects& out) {
    if (!lightsEnabled || !connected) {
        return;
    }
    desiredLeds(ledLevels);
    for (std::size_t position : lightPlan.ledOrder) {
        const int level = ledLevels[position];
        if (sentLeds[position] == level) {
            continue;
        }
        if (auto message = ledMessage(lightPlan.leds[position], level)) {
            out.push_back(std::move(*message));
            sentLeds[position] = level;
        }
    }
    if (profile.padColour.enabled) {
        // Each pad should show the emulator's colour for it, black until the emulator reports
        // one. Pads are visited in ascending order, so one walk through `samplePads` finds them.
        auto sample = samplePads.cbegin();
        for (std::size_t index = 0; index < sentPads.size(); ++index) {
            while (sample != samplePads.cend() && sample->first < static_cast<int>(index)) {
                ++sample;
            }
            const std::span<const int> colour =
                sample != samplePads.cend() && sample->first == static_cast<int>(index)
                    ? std::span<const int>(sample->second)
                    : std::span<const int>(black);
            std::optional<std::array<int, 3>>& sent = sentPads[index];
            if (sent && std::ranges::equal(*sent, colour)) {
                continue;
            }
            // Left unrecorded when it cannot be built, so a later sync tries again.
            if (auto sysex = padColourSysEx(profile.padColour, static_cast<int>(index), colour)) {
                out.push_back(Effect::toTouch(PortRole::Public, std::move(*sysex)));
                sent.emplace();
                std::copy_n(colour.begin(), sent->size(), sent->begin());
            }
        }
    }
}

void BridgeCore::forgetSentLeds() {
    sentLeds.assign(lightPlan.leds.size(), std::nullopt);
}

void BridgeCore::forgetSentPads() {
    sentPads.assign(profile.padColour.indexMap.size(), std::nullopt);
}

Effects BridgeCore::refreshLights(bool litOnly) {
    if (!lightsEnabled || !connected) {
        return {};
    }
    forgetSentLeds();
    if (litOnly) {
        // Marking the dark LEDs as sent leaves only the lit ones for the next sync.
        desiredLeds(ledLevels);
        for (std::size_t position = 0; position < ledLevels.size(); ++position) {
            if (ledLevels[position] == ledOff) {
                sentLeds[position] = ledOff;
            }
        }
    } else {
        forgetSentPads();
    }
    // Room for everything the sync may resend, and the status.
    Effects out;
    out.reserve(lightPlan.leds.size() + sentPads.size() + 1);
    return finish(std::move(out));
}

} // namespace ostrel
