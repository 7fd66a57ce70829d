/*
 * Resolves the configured light rules into vector positions, so that working out the LED picture
 * later needs no lookup by control name. Each LED a rule writes goes through one shared lambda
 * that gives it a position, and the rule stores that position. Named controls are placed first,
 * then the rule lists are filled, and the sending order is derived last, once no more LEDs can be
 * added.
 */
#include "core/LightPlan.h"

#include "config/MappingAction.h"

#include <algorithm>
#include <string_view>

namespace ostrel {

namespace {

// False for a null entry and for one without a bridge action, so callers may dereference the entry
// once this returns true.
bool bridgeIs(const MappingEntryRef& entry, std::string_view action) {
    return entry && entry->bridge && *entry->bridge == action;
}

} // namespace

LightPlan LightPlan::build(const Mapping& mapping, const ControlsTable& controls,
                           const std::vector<PortRole>& bankLedPorts,
                           const std::map<std::string, MappingEntryRef, std::less<>>& actions,
                           const std::map<std::string, int, std::less<>>& ledOf) {
    LightPlan plan;
    std::map<LedKey, std::size_t> positions;
    // Returns the existing position of a key already placed, otherwise appends it. LEDs are only
    // appended, so positions stored in earlier rules stay valid.
    auto place = [&](LedKey key) {
        auto [it, added] = positions.try_emplace(key, plan.leds.size());
        if (added) {
            plan.leds.push_back(key);
        }
        return it->second;
    };
    // The LED of a Touch control on `port`; absent for a control without an LED.
    auto ledOfName = [&](std::string_view name, PortRole port) -> std::optional<std::size_t> {
        auto it = ledOf.find(name);
        if (it == ledOf.end()) {
            return std::nullopt;
        }
        return place(LedKey{port, it->second});
    };
    // The emulator LED of a Sample control; absent for an unknown control or one without.
    auto sampleLedOf = [&](std::string_view control) -> std::optional<int> {
        auto it = controls.controls.find(control);
        return it != controls.controls.end() ? it->second.led : std::nullopt;
    };

    // Every LED of a named control is part of the picture, off unless a rule lights it.
    for (const auto& [name, id] : ledOf) {
        place(LedKey{PortRole::Public, id});
    }

    for (const auto& [name, entry] : actions) {
        // Mode buttons get their own rule below, which would overwrite an action light on the same
        // LED.
        if (mapping.modeLeds.contains(name) || !entry || !entry->send) {
            continue;
        }
        if (auto sampleLed = sampleLedOf(*entry->send)) {
            if (auto led = ledOfName(name, PortRole::Public)) {
                plan.actionLights.push_back({*led, *sampleLed});
            }
        }
    }

    for (const auto& [name, modeLed] : mapping.modeLeds) {
        if (auto led = ledOfName(name, PortRole::Public)) {
            plan.modeLights.push_back({*led, sampleLedOf(modeLed.lit), sampleLedOf(modeLed.dim)});
        }
    }

    for (const auto& [name, entry] : actions) {
        if (!bridgeIs(entry, bridgeAction::fullLevel)) {
            continue;
        }
        if (auto led = ledOfName(name, PortRole::Public)) {
            plan.fullLevelLights.push_back(*led);
        }
    }

    for (const auto& [name, entry] : actions) {
        // The range matters to the reader of the plan, which also looks up bank + 4: bank 3 pairs
        // with 7.
        if (!bridgeIs(entry, bridgeAction::bank) || !entry->bank || *entry->bank < 0 ||
            *entry->bank > 3) {
            continue;
        }
        BankLight light{*entry->bank, {}};
        for (PortRole port : bankLedPorts) {
            // A port other than Public may add an LED here that the first loop did not place.
            if (auto led = ledOfName(name, port)) {
                light.leds.push_back(*led);
            }
        }
        if (!light.leds.empty()) {
            plan.bankLights.push_back(std::move(light));
        }
    }

    // Four consecutive LEDs from the lowest one configured; a block that would pass the last
    // controller number is left out.
    if (!mapping.qlinkBankLeds.empty()) {
        const int first =
            std::min_element(mapping.qlinkBankLeds.begin(), mapping.qlinkBankLeds.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->second;
        if (first <= 127 - 3) {
            for (int l = 0; l < 4; ++l) {
                QLinkLight light;
                for (const auto& [target, id] : mapping.qlinkBankLeds) {
                    // With ids 40 and 42 the block is 40 to 43; 41 and 43 get no targets and so
                    // stay dark. Targets sharing an id share one light.
                    if (id == first + l) {
                        light.targets.push_back(target);
                    }
                }
                for (PortRole port : bankLedPorts) {
                    light.leds.push_back(place(LedKey{port, first + l}));
                }
                plan.qlinkLights.push_back(std::move(light));
            }
        }
    }

    // If ids 30 and 12 on one port were placed at positions 0 and 1, the order becomes 1, 0.
    for (const auto& [key, position] : positions) { // std::map: LedKey order
        plan.ledOrder.push_back(position);
    }
    return plan;
}

} // namespace ostrel
