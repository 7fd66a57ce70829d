#pragma once

// Typed reads of JSON object members for the configuration readers. A member whose value has
// another type than the one asked for counts as absent, which is how every reader treats it.
#include "config/JSONValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::jsonfields {

// A JSON number with an integral value (1 and 1.0 alike; 2.5 is none).
inline std::optional<std::int64_t> integer(const JSONValue& value) {
    if (value.isInt()) {
        return value.intValue();
    }
    auto real = value.doubleValue();
    if (real && std::trunc(*real) == *real) {
        return value.intValue(); // absent beyond the 64-bit range
    }
    return std::nullopt;
}

// The configuration records hold plain ints; absurd magnitudes saturate rather than wrap, so a
// huge number never turns into a small valid one.
inline int saturatedInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

inline std::optional<std::int64_t> integerMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    return value ? integer(*value) : std::nullopt;
}

inline std::optional<int> intMember(const JSONValue& object, std::string_view key) {
    auto value = integerMember(object, key);
    return value ? std::optional<int>(saturatedInt(*value)) : std::nullopt;
}

inline std::optional<std::string> stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    const std::string* text = value ? value->stringValue() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

inline std::optional<bool> boolMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    return value ? value->boolValue() : std::nullopt;
}

// The member if it is an object, else null.
inline const JSONValue* objectMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    return value && value->objectPairs() ? value : nullptr;
}

inline const JSONValue::Array* arrayMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    return value ? value->arrayValue() : nullptr;
}

// Every element a string, or absent.
inline std::optional<std::vector<std::string>> stringArrayMember(const JSONValue& object,
                                                                 std::string_view key) {
    const JSONValue::Array* array = arrayMember(object, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    for (const JSONValue& element : *array) {
        const std::string* text = element.stringValue();
        if (text == nullptr) {
            return std::nullopt;
        }
        strings.push_back(*text);
    }
    return strings;
}

// An object's members by name in ascending byte (code-point) order; of duplicate names the first
// counts, as with JSONValue::get.
inline std::map<std::string_view, const JSONValue*> membersByName(const JSONValue& object) {
    std::map<std::string_view, const JSONValue*> members;
    if (const JSONValue::Object* pairs = object.objectPairs()) {
        for (const auto& [name, value] : *pairs) {
            members.emplace(name, &value);
        }
    }
    return members;
}

} // namespace ostrel::jsonfields
