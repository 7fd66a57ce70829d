#include "core/BridgeCore.h"

#include "core/PadColour.h"

#include <algorithm>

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
    // Numbers and levels travel as single bytes; a configuration can ask for one that does not
    // fit, and that LED is then simply not driven.
    auto fitsByte = [](int v) {
        return v >= 0 && v <= 0xFF;
    };
    if (!fitsByte(key.id) || !fitsByte(level)) {
        return std::nullopt;
    }
    return Effect::toTouch(
        key.port, {0xB0, static_cast<std::uint8_t>(key.id), static_cast<std::uint8_t>(level)});
}

std::map<LedKey, int> BridgeCore::desiredLeds() const {
    std::map<LedKey, int> leds;
    auto ledKeyOf = [&](std::string_view name, PortRole port) -> std::optional<LedKey> {
        auto it = ledOf.find(name);
        if (it == ledOf.end()) {
            return std::nullopt;
        }
        return LedKey{port, it->second};
    };
    auto sampleLedOf = [&](std::string_view control) -> std::optional<int> {
        auto it = controls.controls.find(control);
        if (it == controls.controls.end() || !it->second.led) {
            return std::nullopt;
        }
        auto value = sampleLeds.find(*it->second.led);
        return value != sampleLeds.end() ? std::optional(value->second) : std::optional(0);
    };
    auto bankLit = [&](int i) {
        if (static_cast<std::size_t>(i) >= bankLedIds.size()) {
            return false;
        }
        auto value = sampleLeds.find(bankLedIds[static_cast<std::size_t>(i)]);
        return value != sampleLeds.end() && value->second > 0;
    };

    for (const auto& [name, id] : ledOf) {
        leds[LedKey{PortRole::Public, id}] = ledOff;
    }

    // Several buttons sharing one LED show the brightest of their controls.
    for (const auto& [name, entry] : actions) {
        if (mapping.modeLeds.contains(name) || !entry || !entry->send) {
            continue;
        }
        auto value = sampleLedOf(*entry->send);
        auto key = ledKeyOf(name, PortRole::Public);
        if (value && key) {
            leds[*key] = std::max(leds[*key], ledLevel(*value));
        }
    }

    for (const auto& [name, modeLed] : mapping.modeLeds) {
        int level = ledLevel(sampleLedOf(modeLed.lit).value_or(ledOff));
        if (sampleLedOf(modeLed.dim).value_or(ledOff) > 0) {
            level = std::max(level, ledDim);
        }
        if (auto key = ledKeyOf(name, PortRole::Public)) {
            leds[*key] = level;
        }
    }

    auto bridgeIs = [](const MappingEntryRef& entry, std::string_view action) {
        return entry && entry->bridge && *entry->bridge == action;
    };
    for (const auto& [name, entry] : actions) {
        if (!bridgeIs(entry, "fullLevel")) {
            continue;
        }
        if (auto key = ledKeyOf(name, PortRole::Public)) {
            leds[*key] = fullLevel ? ledLit : ledOff;
        }
    }

    for (const auto& [name, entry] : actions) {
        if (!bridgeIs(entry, "bank") || !entry->bank || *entry->bank < 0 || *entry->bank > 3) {
            continue;
        }
        // A bank button for A..D also shows, dimmer, the bank four places later (E..H).
        const int bank = *entry->bank;
        const int level = bankLit(bank)       ? mapping.litAtoD
                          : bankLit(bank + 4) ? mapping.dimEtoH
                                              : ledOff;
        for (PortRole port : profile.bankLedPorts) {
            if (auto key = ledKeyOf(name, port)) {
                leds[*key] = level;
            }
        }
    }

    if (!mapping.qlinkBankLeds.empty()) {
        const int first =
            std::min_element(mapping.qlinkBankLeds.begin(), mapping.qlinkBankLeds.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->second;
        if (first <= 127 - 3) {
            const std::optional<std::string> target = knobTarget(3);
            for (int l = 0; l < 4; ++l) {
                const bool lit =
                    target && std::any_of(mapping.qlinkBankLeds.begin(),
                                          mapping.qlinkBankLeds.end(), [&](const auto& member) {
                                              return member.second == first + l &&
                                                     member.first == *target;
                                          });
                for (PortRole port : profile.bankLedPorts) {
                    leds[LedKey{port, first + l}] = lit ? ledLit : ledOff;
                }
            }
        }
    }
    return leds;
}

std::map<int, std::vector<int>> BridgeCore::desiredPads() const {
    std::map<int, std::vector<int>> pads;
    for (int i = 0; i < static_cast<int>(profile.padColour.indexMap.size()); ++i) {
        auto it = samplePads.find(i);
        pads[i] = it != samplePads.end() ? it->second : std::vector<int>{0, 0, 0};
    }
    return pads;
}

Effects BridgeCore::syncLights() {
    if (!lightsEnabled || !connected) {
        return {};
    }
    Effects out;
    for (const auto& [key, level] : desiredLeds()) {
        if (auto sent = sentLeds.find(key); sent != sentLeds.end() && sent->second == level) {
            continue;
        }
        if (auto message = ledMessage(key, level)) {
            out.push_back(std::move(*message));
            sentLeds[key] = level;
        }
    }
    if (profile.padColour.enabled) {
        for (const auto& [index, colour] : desiredPads()) {
            if (auto sent = sentPads.find(index);
                sent != sentPads.end() && sent->second == colour) {
                continue;
            }
            // Left unrecorded when it cannot be built, so a later sync tries again.
            if (auto sysex = padColourSysEx(profile.padColour, index, colour)) {
                out.push_back(Effect::toTouch(PortRole::Public, std::move(*sysex)));
                sentPads[index] = colour;
            }
        }
    }
    return out;
}

Effects BridgeCore::refreshLights(bool litOnly) {
    if (!lightsEnabled || !connected) {
        return {};
    }
    sentLeds.clear();
    if (litOnly) {
        // Marking the dark LEDs as sent leaves only the lit ones for the next sync.
        for (const auto& [key, level] : desiredLeds()) {
            if (level == ledOff) {
                sentLeds[key] = ledOff;
            }
        }
    } else {
        sentPads.clear();
    }
    return finish({});
}

} // namespace ostrel
