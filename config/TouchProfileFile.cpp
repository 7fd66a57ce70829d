/*
 * Builds a TouchProfile from a parsed JSON tree, with a small reader for each kind of element. A
 * reader returns an empty optional for what it cannot accept; touchProfileFromJSON then drops that
 * control or spare, whereas the LED ports and the pad index map keep their defaults. Controls are
 * held to MIDI ranges, while spares are read more loosely.
 */
#include "config/TouchProfileFile.h"

#include "config/JSONFields.h"

#include <algorithm>

namespace ostrel {

using namespace jsonfields;

namespace {

// The match is exact and case-sensitive; any other word gives no kind, and readControl then drops
// the control.
std::optional<ControlKind> controlKind(const std::string& text) {
    if (text == "pad") {
        return ControlKind::pad;
    }
    if (text == "cc") {
        return ControlKind::cc;
    }
    if (text == "note") {
        return ControlKind::note;
    }
    return std::nullopt;
}

// Only the exact word "private" selects the private port.
PortRole portMember(const JSONValue& object) {
    // An absent or non-string port compares unequal to the word and so becomes Public.
    return stringMember(object, "port") == "private" ? PortRole::Private : PortRole::Public;
}

// The file counts MIDI channels from 1; floored at 0 before the subtraction, so the most
// negative 64-bit number cannot wrap round to a high channel.
int zeroBasedChannel(const JSONValue& object) {
    // A missing channel counts as 1. Channels 1, 0 and -5 all give 0, and channel 10 gives 9.
    std::int64_t channel = integerMember(object, "channel").value_or(1);
    return saturatedInt(std::max<std::int64_t>(channel, 1) - 1);
}

std::optional<TouchControl> readControl(std::string_view name, const JSONValue& object) {
    // Comparing the optional with true means that a missing "absent" member keeps the control, as
    // false does.
    if (!object.objectPairs() || boolMember(object, "absent") == true) {
        return std::nullopt;
    }
    auto kindText = stringMember(object, "kind");
    auto kind = kindText ? controlKind(*kindText) : std::nullopt;
    auto id = integerMember(object, "id");
    // The range is tested on the 64-bit value, before the narrowing to int below, so a huge id
    // cannot wrap into 0..127.
    if (!kind || !id || *id < 0 || *id > 127) {
        return std::nullopt;
    }
    // A channel that is too high is capped rather than rejected: 20 in the file becomes 19, then
    // 15.
    return TouchControl{.name = std::string(name),
                        .kind = *kind,
                        .channel = std::min(zeroBasedChannel(object), 15),
                        .id = int(*id),
                        .port = portMember(object),
                        .led = intMember(object, "led")};
}

std::optional<SpareButton> readSpare(const JSONValue& element) {
    // A bare number is shorthand for a spare with just an id: 42 gives id 42 on channel 0 of the
    // public port, without LED or name.
    if (auto id = integer(element)) {
        SpareButton spare;
        spare.id = saturatedInt(*id);
        return spare;
    }
    if (!element.objectPairs()) {
        return std::nullopt;
    }
    auto id = intMember(element, "id");
    if (!id) {
        return std::nullopt;
    }
    // Spares are floored at channel 0 but deliberately not capped.
    return SpareButton{.id = *id,
                       .channel = zeroBasedChannel(element),
                       .port = portMember(element),
                       .led = intMember(element, "led"),
                       .name = stringMember(element, "name")};
}

// Unknown words are skipped one by one. If none is left, the result is absent, so the caller keeps
// the default and the port list never becomes empty.
std::optional<std::vector<PortRole>> readBankLedPorts(const JSONValue& json) {
    auto words = stringArrayMember(json, "bankLedPorts");
    if (!words) {
        return std::nullopt;
    }
    std::vector<PortRole> ports;
    for (const std::string& word : *words) {
        if (auto role = portRoleFromRaw(word)) {
            ports.push_back(*role);
        }
    }
    return ports.empty() ? std::nullopt : std::optional(ports);
}

// Accepts the map as a whole or not at all: 15 elements, or a single 16 among 16 elements, make
// the caller keep the identity map. A partly read map would shift later pads to wrong positions.
std::optional<std::vector<int>> readIndexMap(const JSONValue& padColour) {
    const JSONValue::Array* array = arrayMember(padColour, "indexMap");
    if (array == nullptr || array->size() != std::size_t(PadColourConfig::padCount)) {
        return std::nullopt;
    }
    std::vector<int> map;
    for (const JSONValue& element : *array) {
        auto pad = integer(element);
        if (!pad || *pad < 0 || *pad >= PadColourConfig::padCount) {
            return std::nullopt;
        }
        map.push_back(int(*pad));
    }
    return map;
}

// Each setting falls back on its own: an object with only "enabled" true keeps product 0x37 and
// the identity map.
PadColourConfig readPadColour(const JSONValue& json) {
    PadColourConfig config;
    const JSONValue* object = objectMember(json, "padColour");
    if (object == nullptr) {
        return config;
    }
    config.enabled = boolMember(*object, "enabled").value_or(config.enabled);
    config.product = intMember(*object, "product").value_or(config.product);
    config.indexMap = readIndexMap(*object).value_or(config.indexMap);
    return config;
}

} // namespace

std::expected<TouchProfile, ConfigError> touchProfileFromJSON(const JSONValue& json) {
    const JSONValue* controls = objectMember(json, "controls");
    if (controls == nullptr) {
        return std::unexpected(ConfigError{"profile: no \"controls\" object"});
    }
    TouchProfile profile;
    // Nothing is sorted here; the name order that TouchProfile states for its controls rests on
    // the order in which membersByName delivers them.
    for (const auto& [name, value] : membersByName(*controls)) {
        if (auto control = readControl(name, *value)) {
            profile.controls.push_back(std::move(*control));
        }
    }
    if (const JSONValue::Array* spares = arrayMember(json, "spares")) {
        // Spares are appended in array order, and a rejected element leaves no gap.
        for (const JSONValue& element : *spares) {
            if (auto spare = readSpare(element)) {
                profile.spares.push_back(std::move(*spare));
            }
        }
    }
    if (auto ports = readBankLedPorts(json)) {
        profile.bankLedPorts = std::move(*ports);
    }
    profile.padColour = readPadColour(json);
    return profile;
}

} // namespace ostrel
