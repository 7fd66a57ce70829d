#pragma once

#include "config/JSONValue.h"

#include <gtest/gtest.h>

namespace ostrel::testing {

// A JSON document written in a test; a syntax error fails the test where it is used.
inline JSONValue json(std::string_view text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value.has_value()) << value.error().description() << " in " << text;
    return value.value_or(JSONValue());
}

} // namespace ostrel::testing
