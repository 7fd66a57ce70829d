#include "runtime/WireProtocol.h"

#include "config/JSONFields.h"
#include "config/JSONValue.h"
#include "config/Utf8.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ostrel {

namespace {

// A JSON number with an integral value that fits the core's int: 3 and 3.0 (or 1e2) alike. A
// fraction, a value beyond 64 bits or one beyond int counts as missing; clamping or wrapping it
// would hand the core a different, valid-looking LED or pad.
std::optional<int> intOf(const JSONValue& value) {
    auto integer = jsonfields::integer(value);
    if (!integer || *integer < std::numeric_limits<int>::min() ||
        *integer > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*integer);
}

std::optional<int> intMember(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.get(key);
    return value ? intOf(*value) : std::nullopt;
}

// Every element an int, or absent.
std::optional<std::vector<int>> intArray(const JSONValue* value) {
    const JSONValue::Array* array = value ? value->arrayValue() : nullptr;
    if (array == nullptr) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    numbers.reserve(array->size());
    for (const JSONValue& element : *array) {
        auto number = intOf(element);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    return numbers;
}

bool flag(const JSONValue& object, std::string_view key) {
    return jsonfields::boolMember(object, key).value_or(false);
}

// An object key as a decimal int: an optional "+" or "-", then one or more digits only.
std::optional<int> decimalKey(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a minus but no plus.
    std::string_view text = key.front() == '+' ? digits : key;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The qualifying entries of an object member; a missing member or one that is not an object is
// empty. Of two entries for the same number the first counts, as with JSONValue::get.
template <class T, class Read>
std::map<int, T> entries(const JSONValue& message, std::string_view key, Read read) {
    std::map<int, T> result;
    const JSONValue* member = jsonfields::objectMember(message, key);
    if (member == nullptr) {
        return result;
    }
    for (const auto& [name, value] : *member->objectPairs()) {
        auto number = decimalKey(name);
        auto entry = read(value);
        if (number && entry) {
            result.emplace(*number, std::move(*entry));
        }
    }
    return result;
}

std::optional<SampleEvent> hello(const JSONValue& message) {
    SampleEvent::Hello event;
    event.leds = entries<int>(message, "leds", [](const JSONValue& value) { return intOf(value); });
    event.pads = entries<std::vector<int>>(message, "pads",
                                           [](const JSONValue& value) { return intArray(&value); });
    event.vm = flag(message, "vm");
    return SampleEvent{std::move(event)};
}

std::optional<SampleEvent> led(const JSONValue& message) {
    auto id = intMember(message, "id");
    auto v = intMember(message, "v");
    if (!id || !v) {
        return std::nullopt;
    }
    return SampleEvent{SampleEvent::Led{*id, *v}};
}

std::optional<SampleEvent> pad(const JSONValue& message) {
    auto i = intMember(message, "i");
    auto rgb = intArray(message.get("rgb"));
    if (!i || !rgb) {
        return std::nullopt;
    }
    return SampleEvent{SampleEvent::Pad{*i, std::move(*rgb)}};
}

bool isUtf8(const std::string& text) {
    return replaceInvalidUtf8(text) == text;
}

} // namespace

std::optional<SampleEvent> decodeSampleMessage(std::string_view text) {
    auto message = JSONValue::parse(text);
    if (!message || message->objectPairs() == nullptr) {
        return std::nullopt;
    }
    auto type = jsonfields::stringMember(*message, "t");
    if (!type) {
        return std::nullopt;
    }
    if (*type == "hello") {
        return hello(*message);
    }
    if (*type == "led") {
        return led(*message);
    }
    if (*type == "pad") {
        return pad(*message);
    }
    if (*type == "vm") {
        return SampleEvent{SampleEvent::Vm{flag(*message, "connected")}};
    }
    return std::nullopt;
}

std::string sendFrame(std::span<const std::uint8_t> bytes) {
    return R"({"t":"send","hex":")" + hexString(bytes) + R"("})";
}

std::optional<std::string> uiFrame(const UiObject& object) {
    JSONValue::Object members;
    members.reserve(object.size());
    for (const auto& [key, value] : object) {
        // A text frame must be UTF-8; a key or string that is not cannot be written.
        if (!isUtf8(key)) {
            return std::nullopt;
        }
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (!isUtf8(*text)) {
                return std::nullopt;
            }
            members.emplace_back(key, JSONValue(*text));
        } else if (const auto* on = std::get_if<bool>(&value)) {
            members.emplace_back(key, JSONValue(*on));
        } else {
            members.emplace_back(key, JSONValue(std::get<std::int64_t>(value)));
        }
    }
    return JSONValue(std::move(members)).compactSorted();
}

} // namespace ostrel
