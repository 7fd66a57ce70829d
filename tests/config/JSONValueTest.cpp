/*
 * Pins down how JSONValue reads, holds, changes and writes JSON. The parser is more lenient than
 * the JSON grammar in places, such as leading zeros and unknown escapes, and reports a message and
 * byte offset when it fails. Objects are ordered lists of pairs, so member order and duplicate
 * keys survive both reading and writing. Integers and doubles are kept apart, and the writer
 * formats doubles so that they read back as doubles. Several tests push sizes and exponents to
 * extremes, where a simple implementation would overflow a number or the stack.
 */
#include "config/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel {
namespace {

// For text that should parse. It uses EXPECT because ASSERT cannot be used in a function that
// returns a value, so after a failure the test goes on with a null value. The error is read only
// when the check fails, as GoogleTest evaluates the streamed message only then.
JSONValue parsed(std::string_view text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value.has_value()) << text << ": " << value.error().description();
    return value.value_or(JSONValue());
}

TEST(JSONParse, SyntaxErrorsCarryMessageAndOffset) {
    struct Case {
        std::string_view text;
        const char* message;
        std::size_t offset;
    };
    const Case cases[] = {
        {"", "unexpected end", 0},
        {"  \n\t", "unexpected end", 4},
        {"[1,]", "bad number", 3},
        {"1.2.3", "bad number", 5},
        {"-", "bad number", 1},
        {"truex", "trailing characters", 4},
        {"tru", "bad literal", 3},
        {"nul1", "bad literal", 3},
        {"{\"k\" 1}", "expected :", 5},
        {"{\"k\"", "expected :", 4},
        {"{1:2}", "expected key", 1},
        {"{\"a\":1,}", "expected key", 7},
        {"{\"a\":1", "unterminated object", 6},
        {"{\"a\":1 2}", "expected , or }", 7},
        {"[1", "unterminated array", 2},
        {"[1 2]", "expected , or ]", 3},
        {"[", "unexpected end", 1},
        {"\"abc", "unterminated string", 4},
        {"\"ab\\", "unterminated string", 4},
        {"\"\\u12G4\"", "bad \\u escape", 2},
        {"\"x\\u12", "bad \\u escape", 3},
        {"@", "bad number", 0},
        {"1 2", "trailing characters", 2},
        {"1e", "bad number", 2},
        {"+-1", "bad number", 3},
    };
    for (const auto& c : cases) {
        auto result = JSONValue::parse(c.text);
        // Has to stop the test on failure: calling error() on a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), (JSONValue::ParseError{c.message, c.offset})) << c.text;
    }
    EXPECT_EQ(JSONValue::parse("\"abc").error().description(),
              "JSON syntax error at byte 4: unterminated string");
}

TEST(JSONParse, Numbers) {
    // The JSON grammar allows neither a leading zero nor a leading plus, but this parser accepts
    // both.
    EXPECT_EQ(parsed("01"), JSONValue(1));
    EXPECT_EQ(parsed("+5"), JSONValue(5));
    EXPECT_EQ(parsed("-0"), JSONValue(0));
    EXPECT_EQ(parsed("1.0"), JSONValue(1.0));
    EXPECT_EQ(parsed("-2.5e1"), JSONValue(-25.0));
    EXPECT_EQ(parsed("9223372036854775807"), JSONValue(std::int64_t{9223372036854775807}));
    EXPECT_EQ(parsed("-9223372036854775808"), JSONValue(std::numeric_limits<std::int64_t>::min()));
    // One above the largest 64-bit integer, so it becomes a double. The value is 2 to the power
    // 63, which a double holds exactly.
    EXPECT_EQ(parsed("9223372036854775808"), JSONValue(9223372036854775808.0));
    EXPECT_EQ(parsed("1e999"), JSONValue(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(parsed("-1e999"), JSONValue(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(parsed("1e-999"), JSONValue(0.0));
    EXPECT_EQ(parsed("[ 7 , -3 ]"), JSONValue(JSONValue::Array{7, -3}));
}

// Beyond the double range a number reads as the C library reads it: infinity when too large,
// zero (or a subnormal) when too small, with the sign kept; exponents at the 64-bit limits and
// beyond must not upset the reading.
TEST(JSONParse, NumbersBeyondTheDoubleRangeReadAsTheCLibraryReadsThem) {
    // Moving the decimal point can push an exponent out of the 64-bit range.
    // 10e9223372036854775807 equals 1 with an exponent one above the maximum, and
    // 0.0001e-9223372036854775807 equals 1e-9223372036854775811, three below the minimum.
    const char* cases[] = {
        "1e9223372036854775807",
        "-1e9223372036854775807",
        "0.01e-9223372036854775808",
        "-0.01e-9223372036854775808",
        ".01e-9223372036854775808", // not JSON, but a C-locale decimal number
        "10e9223372036854775807",
        "0.0001e-9223372036854775807",
        "1e99999999999999999999999",
        "1e-99999999999999999999999",
        "123456789e-9223372036854775800",
        "0.000e9223372036854775807",
        "1e400",
        "-1E-400",
        "2.5e-320",
        "1.7976931348623159e308",
    };
    for (const char* text : cases) {
        const JSONValue value = parsed(text);
        // The value must be held as a double even when it comes out as zero.
        const double* real = std::get_if<double>(&value.value());
        ASSERT_NE(real, nullptr) << text;
        const double expected = std::strtod(text, nullptr);
        EXPECT_EQ(*real, expected) << text;
        // Needed besides the comparison above, because -0.0 == 0.0: a sign lost on -1E-400 would
        // otherwise go unnoticed.
        EXPECT_EQ(std::signbit(*real), std::signbit(expected)) << text;
    }
    EXPECT_EQ(parsed("1e9223372036854775807"), JSONValue(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(parsed("0.01e-9223372036854775808"), JSONValue(0.0));
    EXPECT_EQ(parsed("-1e99999999999999999999999"),
              JSONValue(-std::numeric_limits<double>::infinity()));
}

TEST(JSONParse, StringsAndEscapes) {
    EXPECT_EQ(parsed(R"("\u00e9")"), JSONValue("\xC3\xA9"));
    // A surrogate pair joins into one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8. Either half on its own becomes a question mark.
    EXPECT_EQ(parsed(R"("\uD83D\uDE00")"), JSONValue("\xF0\x9F\x98\x80"));
    EXPECT_EQ(parsed(R"("\uD83D")"), JSONValue("?"));
    EXPECT_EQ(parsed(R"("\uDE00x")"), JSONValue("?x"));
    EXPECT_EQ(parsed(R"("\uD83D\u0041")"), JSONValue("?A")); // the second escape still counts
    // An unknown escape such as \q gives the letter itself.
    EXPECT_EQ(parsed(R"("\b\f\n\r\t\"\\\/\q")"), JSONValue("\b\f\n\r\t\"\\/q"));
    EXPECT_EQ(parsed("\"tab\there\""), JSONValue("tab\there")); // raw control bytes are kept
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // The invalid byte is replaced by U+FFFD.
    EXPECT_EQ(parsed("\"a\xFF"
                     "b\""),
              JSONValue("a\xEF\xBF\xBD"
                        "b"));
    EXPECT_EQ(parsed("\"\xE2\x82\""), JSONValue("\xEF\xBF\xBD")); // one truncated sequence
    // These bytes would encode a surrogate, which UTF-8 forbids, so none of them starts a valid
    // sequence and each is replaced separately. The two bytes above are a valid beginning and
    // share one replacement.
    EXPECT_EQ(parsed("\"\xED\xA0\x80\""), JSONValue("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(JSONParse, NestingIsBoundedWithoutExhaustingTheStack) {
    const int limit = JSONValue::maxNestingDepth;
    std::string ok = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_TRUE(JSONValue::parse(ok).has_value());

    std::string deep(1'000'000, '[');
    auto result = JSONValue::parse(deep);
    ASSERT_FALSE(result.has_value());
    // The first limit brackets, at offsets 0 to limit - 1, are accepted, so the error falls on the
    // next one, at offset limit.
    EXPECT_EQ(result.error(), (JSONValue::ParseError{"nesting too deep", std::size_t(limit)}));

    std::string objects;
    // Runs limit + 1 times, one object more than is allowed.
    for (int i = 0; i <= limit; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(JSONValue::parse(objects).error().message, "nesting too deep");
}

TEST(JSONValue, DuplicateKeysAndKeyAccess) {
    JSONValue value = parsed(R"({"a":1,"a":2})");
    // Both pairs are kept; get and set then work on the first one.
    ASSERT_EQ(value.objectPairs()->size(), 2u);
    EXPECT_EQ(*value.get("a"), JSONValue(1));
    value.set("a", JSONValue(5));
    EXPECT_EQ(value, parsed(R"({"a":5,"a":2})"));
    value.set("b", JSONValue("x"));
    value.set("c", std::nullopt); // absent and missing: nothing
    EXPECT_EQ(value, parsed(R"({"a":5,"a":2,"b":"x"})"));
    value.set("a", std::nullopt); // removes the first pair only
    EXPECT_EQ(value, parsed(R"({"a":2,"b":"x"})"));
    EXPECT_EQ(value.get("zz"), nullptr);

    JSONValue array = parsed("[1]");
    // Setting a key on something other than an object does nothing.
    array.set("a", JSONValue(1));
    EXPECT_EQ(array, parsed("[1]"));
    EXPECT_EQ(array.get("a"), nullptr);
}

TEST(JSONValue, TypedViews) {
    // Fractions are cut towards zero, not rounded down, as the negative case shows.
    EXPECT_EQ(JSONValue(2.9).intValue(), 2);
    EXPECT_EQ(JSONValue(-2.9).intValue(), -2);
    // Above the 64-bit maximum of about 9.22e18, where converting the double would be undefined.
    // The minimum below is exactly representable and still converts.
    EXPECT_EQ(JSONValue(9.3e18).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(-9223372036854775808.0).intValue(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(JSONValue(std::nan("")).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("1").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).boolValue(), true);
    // Views do not convert between types: 1 is not true, just as the text "1" is not a number.
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
    EXPECT_EQ(*JSONValue("s").stringValue(), "s");
    EXPECT_EQ(JSONValue(1).stringValue(), nullptr);
    EXPECT_EQ(JSONValue(JSONValue::Object{}).arrayValue(), nullptr);
    EXPECT_NE(JSONValue(JSONValue::Object{}).objectPairs(), nullptr);
    EXPECT_TRUE(JSONValue().isNull());
    EXPECT_FALSE(JSONValue(false).isNull());
}

TEST(JSONWrite, FixedLayout) {
    JSONValue value(JSONValue::Object{{"b", 1}, {"a", JSONValue::Array{true, nullptr}}});
    EXPECT_EQ(value.serialized(2), "{\n"
                                   "  \"b\": 1,\n"
                                   "  \"a\": [\n"
                                   "    true,\n"
                                   "    null\n"
                                   "  ]\n"
                                   "}");
    // An indent of 0 removes the leading spaces but keeps the line breaks; compactSorted is the
    // form without them.
    EXPECT_EQ(value.serialized(0), "{\n\"b\": 1,\n\"a\": [\ntrue,\nnull\n]\n}");
    EXPECT_EQ(JSONValue(JSONValue::Array{JSONValue::Array{}, JSONValue::Object{}}).serialized(1),
              "[\n [],\n {}\n]");
}

TEST(JSONWrite, Scalars) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {2.0, "2.0"},
        {-42.0, "-42.0"},
        {1e15, "1e+15"},
        {std::int64_t{-7}, "-7"},
        {std::numeric_limits<double>::infinity(), "null"},
        {"a\"b\\c/\x7F\t\n\r\x08\x1F\xC3\xA9", R"("a\"b\\c/)"
                                               "\x7F"
                                               R"(\t\n\r\u0008\u001f)"
                                               "\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.serialized(2), c.text);
    }
    // Integral doubles of 1e15 and more read back as doubles too, not as integers.
    for (double d : {0.1, 1.0 / 3.0, 123456789.125, 1e300, -4.9e-324, 1e15, 2e20,
                     1234567890123456.0, -123456789012345678.0}) {
        EXPECT_EQ(parsed(JSONValue(d).serialized(0)), JSONValue(d)) << d;
    }
}

TEST(JSONWrite, CompactSortedKeys) {
    JSONValue value = parsed(R"({"t":"ui","b":[1,{"z":1,"a":2}],"a":"x","a":"y"})");
    // Keys are sorted at every level, also in objects inside arrays. Array order is kept, and so
    // are both pairs with the key a.
    EXPECT_EQ(value.compactSorted(), R"({"a":"x","a":"y","b":[1,{"a":2,"z":1}],"t":"ui"})");
}

TEST(JSONValue, RoundTripKeepsMemberOrder) {
    std::string text = R"({"z":[1,2.5,"s",null,false],"a":{"y":{},"b":[]}})";
    JSONValue value = parsed(text);
    EXPECT_EQ(parsed(value.serialized(4)), value);
    EXPECT_EQ(parsed(value.serialized(4)).serialized(4), value.serialized(4));
}

// One stack frame per level could exhaust the stack at this depth. That goes for writing the value
// and also for its destructor, which runs when the test ends.
TEST(JSONValue, DeepValuesAreWrittenAndFreedWithoutRecursion) {
    JSONValue value = JSONValue::Array{};
    const int depth = 200'000;
    for (int i = 0; i < depth; ++i) {
        JSONValue::Array outer;
        outer.push_back(std::move(value)); // a braced list would copy the whole tree
        value = JSONValue(std::move(outer));
    }
    std::string text = value.compactSorted();
    // The loop wraps the innermost array 200,000 times, which makes 200,001 pairs of brackets, or
    // 400,002 characters.
    EXPECT_EQ(text.size(), std::size_t(2 * depth + 2));
    // Each wrapping array adds two brackets and two line breaks, and the empty innermost one just
    // its two brackets: 800,002 characters.
    EXPECT_EQ(value.serialized(0).size(), std::size_t(4 * depth + 2));
}

} // namespace
} // namespace ostrel
