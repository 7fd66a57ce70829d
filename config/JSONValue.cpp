/*
 * Implements lookup, editing, number conversion and destruction for a JSON value held in a
 * variant. The accessors test which alternative is present and return null or absent on a mismatch
 * instead of throwing. Destruction moves nested children into one flat list, so call depth does
 * not grow with the document.
 */
#include "config/JSONValue.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

bool hasChildren(const JSONValue::Case& value) {
    if (auto* array = std::get_if<JSONValue::Array>(&value)) {
        return !array->empty();
    }
    if (auto* object = std::get_if<JSONValue::Object>(&value)) {
        return !object->empty();
    }
    return false;
}

// Leaves the container empty, which is what stops its destructor from descending. Member names
// stay behind and are freed by the clear.
void moveChildrenInto(JSONValue::Case& value, std::vector<JSONValue>& work) {
    if (auto* array = std::get_if<JSONValue::Array>(&value)) {
        std::move(array->begin(), array->end(), std::back_inserter(work));
        array->clear();
    } else if (auto* object = std::get_if<JSONValue::Object>(&value)) {
        for (auto& member : *object) {
            work.push_back(std::move(member.second));
        }
        object->clear();
    }
}

} // namespace

JSONValue::~JSONValue() {
    if (!hasChildren(value_)) {
        return;
    }
    std::vector<JSONValue> work;
    moveChildrenInto(value_, work);
    while (!work.empty()) {
        // Taken out before its children are added, since growing `work` may relocate its elements.
        // The move leaves an empty container behind, so pop_back has nothing nested to destroy.
        JSONValue item = std::move(work.back());
        work.pop_back();
        moveChildrenInto(item.value_, work);
        // `item` now holds no children, so its own destructor returns at once.
    }
}

std::string JSONValue::ParseError::description() const {
    return "JSON syntax error at byte " + std::to_string(offset) + ": " + message;
}

const JSONValue* JSONValue::get(std::string_view key) const {
    const Object* object = objectPairs();
    if (object == nullptr) {
        return nullptr;
    }
    auto it = std::find_if(object->begin(), object->end(),
                           [&](const Member& member) { return member.first == key; });
    return it == object->end() ? nullptr : &it->second;
}

// Only the first match is touched: after a removal, a later duplicate becomes the one that get
// finds.
void JSONValue::set(std::string_view key, std::optional<JSONValue> value) {
    auto* object = std::get_if<Object>(&value_);
    if (object == nullptr) {
        return;
    }
    auto it = std::find_if(object->begin(), object->end(),
                           [&](const Member& member) { return member.first == key; });
    if (it == object->end()) {
        if (value) {
            object->emplace_back(std::string(key), std::move(*value));
        }
    } else if (value) {
        it->second = std::move(*value);
    } else {
        object->erase(it);
    }
}

std::optional<std::int64_t> JSONValue::intValue() const {
    if (auto* integer = std::get_if<std::int64_t>(&value_)) {
        return *integer;
    }
    if (auto* real = std::get_if<double>(&value_)) {
        // 2^63 is exact as a double, and every truncated value in [-2^63, 2^63) fits.
        constexpr double limit = 9223372036854775808.0;
        double truncated = std::trunc(*real);
        // The upper bound is exclusive because the largest 64-bit integer is 2^63 - 1. Testing
        // before the cast matters, as casting an out-of-range double is undefined; NaN and
        // infinity fail here too.
        if (std::isfinite(truncated) && truncated >= -limit && truncated < limit) {
            return static_cast<std::int64_t>(truncated);
        }
    }
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (auto* flag = std::get_if<bool>(&value_)) {
        return *flag;
    }
    return std::nullopt;
}

// An integer beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> JSONValue::doubleValue() const {
    if (auto* real = std::get_if<double>(&value_)) {
        return *real;
    }
    if (auto* integer = std::get_if<std::int64_t>(&value_)) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

} // namespace ostrel
