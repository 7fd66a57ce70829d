#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

// A JSON document whose objects keep their members in document order, duplicates included, so a
// file read and written again keeps its layout of keys.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Member = std::pair<std::string, JSONValue>;
    using Object = std::vector<Member>; // lookups are linear and find the first pair

    // Deeper documents are refused by the parser, so reading never exhausts the stack.
    static constexpr int maxNestingDepth = 512;

    struct ParseError {
        std::string message;
        std::size_t offset = 0; // bytes from the start of the input

        std::string description() const;
        bool operator==(const ParseError&) const = default;
    };

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : value_(value) {}
    JSONValue(int value) : value_(std::int64_t{value}) {}
    JSONValue(std::int64_t value) : value_(value) {}
    JSONValue(double value) : value_(value) {}
    JSONValue(std::string value) : value_(std::move(value)) {}
    JSONValue(const char* value) : value_(std::string(value)) {}
    JSONValue(Array value) : value_(std::move(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}

    JSONValue(const JSONValue&) = default;
    JSONValue(JSONValue&&) noexcept = default;
    JSONValue& operator=(const JSONValue&) = default;
    JSONValue& operator=(JSONValue&&) noexcept = default;
    // Takes nested containers apart with a work list: a value of any depth is freed without
    // recursion.
    ~JSONValue();

    static std::expected<JSONValue, ParseError> parse(std::span<const std::uint8_t> data);
    static std::expected<JSONValue, ParseError> parse(std::string_view text);

    // Fixed layout: one member or element per line, `indent` spaces per level, no final newline.
    std::string serialized(int indent) const;
    // One line, a space after each colon and comma, keys in their order: `{"send": "PLAY"}`, as
    // the mapping file writes its entries.
    std::string oneLine() const;
    // One line, no spaces, object keys in ascending byte order: the form of wire messages.
    std::string compactSorted() const;

    // The first member named `key`; null when absent or when this is not an object.
    const JSONValue* get(std::string_view key) const;
    // On an object: replaces the first member named `key` in place (absent removes it), or
    // appends a new member (absent then changes nothing). Other values are left alone.
    void set(std::string_view key, std::optional<JSONValue> value);

    const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
    // An int, or a finite double within the 64-bit range with its fraction dropped.
    std::optional<std::int64_t> intValue() const;
    std::optional<bool> boolValue() const;
    const Array* arrayValue() const { return std::get_if<Array>(&value_); }
    const Object* objectPairs() const { return std::get_if<Object>(&value_); }
    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(value_); }
    std::optional<double> doubleValue() const;

    using Case =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object>;
    const Case& value() const { return value_; }

    bool operator==(const JSONValue&) const = default;

private:
    Case value_;
};

} // namespace ostrel
