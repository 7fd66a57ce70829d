/*
 * Builds the panel table from parsed JSON in two independent passes, one over the controls and one
 * over the LED labels. Both walk the members through membersByName, so the first of duplicate
 * names wins. Errors inside a pass cost entries or labels, never the whole load.
 */
#include "config/ControlsTableFile.h"

#include "config/JSONFields.h"

#include <charconv>

namespace ostrel {

using namespace jsonfields;

namespace {

// An optional sign followed by decimal digits, nothing else.
std::optional<int> decimalName(std::string_view name) {
    std::string_view digits = name;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    // from_chars takes a leading minus but not a plus, hence the stripping above. Without the
    // second sign check "+-5" would read as -5.
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses "12a"; the error covers an empty name and a number too large for int.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<SampleControl> readControl(std::string_view name, const JSONValue& object) {
    // "id" is the one required member; the templates and the LED number may each be absent.
    auto id = object.objectPairs() ? intMember(object, "id") : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    return SampleControl{.name = std::string(name),
                         .id = *id,
                         .press = stringMember(object, "press"),
                         .release = stringMember(object, "release"),
                         .set = stringMember(object, "set"),
                         .turn = stringMember(object, "turn"),
                         .led = intMember(object, "led")};
}

std::map<int, std::string> readBankLeds(const JSONValue& json) {
    std::map<int, std::string> leds;
    const JSONValue* object = objectMember(json, "bank_leds");
    if (object == nullptr) {
        return leds;
    }
    for (const auto& [name, value] : membersByName(*object)) {
        const std::string* label = value->stringValue();
        if (label == nullptr) {
            return {}; // one label that is not a string voids the whole table
        }
        // A name that is not a number drops only its own entry. "+57" and "57" are the same LED,
        // and emplace keeps "+57", which sorts first.
        if (auto led = decimalName(name)) {
            leds.emplace(*led, *label);
        }
    }
    return leds;
}

} // namespace

std::expected<ControlsTable, ConfigError> controlsTableFromJSON(const JSONValue& json) {
    const JSONValue* controls = objectMember(json, "controls");
    if (controls == nullptr) {
        return std::unexpected(ConfigError{"controls.json: no \"controls\""});
    }
    ControlsTable table;
    for (const auto& [name, value] : membersByName(*controls)) {
        if (auto control = readControl(name, *value)) {
            // The map entry builds its key before its value, so the name is copied before the
            // control is moved from.
            table.controls.emplace(control->name, std::move(*control));
        }
    }
    table.bankLeds = readBankLeds(json);
    return table;
}

} // namespace ostrel
