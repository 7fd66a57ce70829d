#pragma once

#include "config/JSONValue.h"

#include <gtest/gtest.h>

#include <expected>

namespace ostrel::testing {

// A JSON document written in a test; a syntax error fails the test where it is used.
inline JSONValue json(std::string_view text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value.has_value()) << value.error().description() << " in " << text;
    return value.value_or(JSONValue());
}

// The value a reader returned; a failure fails the test and gives the type's default.
template <class T, class E> T loaded(const std::expected<T, E>& result) {
    EXPECT_TRUE(result.has_value());
    return result.value_or(T{});
}

} // namespace ostrel::testing
