// The strict byte-oriented reader behind JSONValue::parse.
#include "config/JSONValue.h"
#include "config/Utf8.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string>

namespace ostrel {

namespace {

bool isWhitespace(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isNumberByte(std::uint8_t byte) {
    return byte == '+' || byte == '-' || byte == '.' || byte == 'e' || byte == 'E' ||
           (byte >= '0' && byte <= '9');
}

int hexDigit(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

// An optional sign, then only digits, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view run) {
    // from_chars accepts a minus itself but refuses a plus, so only the plus is removed here.
    std::string_view digits = run;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt; // "+-5": from_chars would read the minus
        }
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits also ends up absent here, which lets parseNumber try it as a double.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The C library's reading of a decimal text that from_chars found out of range: infinity when too
// large, zero or a subnormal when too small. strtod_l under the C locale, so a locale the
// program sets (Qt sets the user's) cannot change the decimal point.
double outOfRangeValue(std::string_view text) {
    // Created on the first call and reused by later ones.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l reads up to a terminating zero, which a view into the input does not have.
    const std::string terminated(text);
    return ::strtod_l(terminated.c_str(), nullptr, cLocale);
}

// The whole run as a C-locale decimal floating-point number.
std::optional<double> readDouble(std::string_view run) {
    std::string_view text = run;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked before the range error, because from_chars reports the end of the matched text even
    // when the value does not fit: "1e999" goes on to become infinity, while "1e999-" is refused.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        return outOfRangeValue(text);
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// A recursive-descent reader for one document, sharing a single cursor. Each parse method starts
// with the cursor on the first byte of its construct and on success leaves it just past the last
// one; whitespace between constructs is the caller's job. A method that returns false has already
// recorded the error through fail, and its callers pass the false straight up.
class Parser {
public:
    explicit Parser(std::span<const std::uint8_t> data) : data_(data) {}

    std::expected<JSONValue, JSONValue::ParseError> document() {
        JSONValue value;
        skipWhitespace();
        if (!parseValue(value)) {
            // Dereferencing is valid because every false result below comes from fail, which sets
            // the error.
            return std::unexpected(*error_);
        }
        skipWhitespace();
        // A document is exactly one value: "1 2" reads the 1 and then fails at offset 2.
        if (pos_ != data_.size()) {
            return std::unexpected(JSONValue::ParseError{"trailing characters", pos_});
        }
        return value;
    }

private:
    bool atEnd() const { return pos_ >= data_.size(); }
    // Has no bounds check of its own, so callers must test atEnd first.
    std::uint8_t peek() const { return data_[pos_]; }

    void skipWhitespace() {
        while (!atEnd() && isWhitespace(peek())) {
            ++pos_;
        }
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(const char* message, std::size_t offset) {
        error_ = JSONValue::ParseError{message, offset};
        return false;
    }

    // The first byte alone decides the kind of value, so no branch ever has to back up.
    bool parseValue(JSONValue& out) {
        if (atEnd()) {
            return fail("unexpected end", pos_);
        }
        switch (peek()) {
        case '{':
            return parseObject(out);
        case '[':
            return parseArray(out);
        case '"': {
            std::string text;
            if (!parseString(text)) {
                return false;
            }
            out = JSONValue(std::move(text));
            return true;
        }
        case 't':
            return parseLiteral("true", JSONValue(true), out);
        case 'f':
            return parseLiteral("false", JSONValue(false), out);
        case 'n':
            return parseLiteral("null", JSONValue(), out);
        default:
            // Any other byte lands here, so a misplaced one is reported as a bad number: in "[1,]"
            // that is the bracket at offset 3.
            return parseNumber(out);
        }
    }

    // The cursor moves byte by byte so that the error points at the first mismatch, offset 2 for
    // "trve". What follows the literal is left to the caller: "truex" reads as true and then fails
    // as trailing characters.
    bool parseLiteral(std::string_view literal, JSONValue value, JSONValue& out) {
        for (char expected : literal) {
            if (atEnd() || peek() != static_cast<std::uint8_t>(expected)) {
                return fail("bad literal", pos_);
            }
            ++pos_;
        }
        out = std::move(value);
        return true;
    }

    // Counts the containers now open and so bounds the recursion through parseValue: 512 levels
    // pass, the next one fails. The count is not restored on failure, since a failure ends the
    // whole parse.
    bool enter() {
        if (++depth_ > JSONValue::maxNestingDepth) {
            return fail("nesting too deep", pos_);
        }
        return true;
    }

    bool parseObject(JSONValue& out) {
        if (!enter()) {
            return false;
        }
        ++pos_;
        skipWhitespace();
        JSONValue::Object members;
        if (!atEnd() && peek() == '}') {
            ++pos_;
        } else {
            while (true) {
                // After a comma the loop comes back here and insists on a key, so a trailing comma
                // is an error: {"a":1,} fails at offset 7.
                if (atEnd() || peek() != '"') {
                    return fail("expected key", pos_);
                }
                std::string key;
                if (!parseString(key)) {
                    return false;
                }
                skipWhitespace();
                if (atEnd() || peek() != ':') {
                    return fail("expected :", pos_);
                }
                ++pos_;
                skipWhitespace();
                JSONValue value;
                if (!parseValue(value)) {
                    return false;
                }
                // Appended without looking for an earlier member of that name, which keeps
                // duplicates and document order.
                members.emplace_back(std::move(key), std::move(value));
                skipWhitespace();
                if (atEnd()) {
                    return fail("unterminated object", pos_);
                }
                if (peek() == ',') {
                    ++pos_;
                    skipWhitespace();
                    continue;
                }
                if (peek() == '}') {
                    ++pos_;
                    break;
                }
                return fail("expected , or }", pos_);
            }
        }
        // Leaving a container gives its level back, so only nesting counts and not the number of
        // containers: "[[],[]]" never goes deeper than 2.
        --depth_;
        out = JSONValue(std::move(members));
        return true;
    }

    bool parseArray(JSONValue& out) {
        if (!enter()) {
            return false;
        }
        ++pos_;
        skipWhitespace();
        JSONValue::Array elements;
        if (!atEnd() && peek() == ']') {
            ++pos_;
        } else {
            while (true) {
                // Needed for the bytes after a comma, as the comma branch below, unlike the one in
                // parseObject, does not skip whitespace itself.
                skipWhitespace();
                JSONValue value;
                if (!parseValue(value)) {
                    return false;
                }
                elements.push_back(std::move(value));
                skipWhitespace();
                if (atEnd()) {
                    return fail("unterminated array", pos_);
                }
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (peek() == ']') {
                    ++pos_;
                    break;
                }
                return fail("expected , or ]", pos_);
            }
        }
        --depth_;
        out = JSONValue(std::move(elements));
        return true;
    }

    // Four hex digits at `at`, or absent.
    std::optional<unsigned> hex4(std::size_t at) const {
        // Makes the unchecked indexing below valid when the input ends inside an escape.
        if (at + 4 > data_.size()) {
            return std::nullopt;
        }
        unsigned code = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            int digit = hexDigit(data_[i]);
            if (digit < 0) {
                return std::nullopt;
            }
            code = code * 16 + unsigned(digit);
        }
        return code;
    }

    // A `\u` escape with the cursor on the `u`; a lone surrogate becomes "?".
    bool parseUnicodeEscape(std::string& bytes) {
        auto code = hex4(pos_ + 1);
        if (!code) {
            return fail("bad \\u escape", pos_);
        }
        // Steps over the `u` and its four digits.
        pos_ += 5;
        // A high surrogate needs a partner, so look ahead for six more bytes that form a second
        // escape.
        if (*code >= 0xD800 && *code <= 0xDBFF && pos_ + 6 <= data_.size() && data_[pos_] == '\\' &&
            data_[pos_ + 1] == 'u') {
            auto low = hex4(pos_ + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                pos_ += 6;
                appendUtf8(bytes, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
                return true;
            }
        }
        if (*code >= 0xD800 && *code <= 0xDFFF) {
            bytes.push_back('?');
        } else {
            appendUtf8(bytes, *code);
        }
        return true;
    }

    // Collects raw bytes and writes `out` only on success. Comparing single bytes with the quote
    // and the backslash works for UTF-8 text, since every byte of a multi-byte character is 0x80
    // or above.
    bool parseString(std::string& out) {
        ++pos_; // the opening quote
        std::string bytes;
        while (true) {
            if (atEnd()) {
                return fail("unterminated string", data_.size());
            }
            std::uint8_t byte = data_[pos_];
            if (byte == '"') {
                ++pos_;
                break;
            }
            if (byte != '\\') {
                bytes.push_back(static_cast<char>(byte));
                ++pos_;
                continue;
            }
            // A backslash as the very last byte has nothing to escape.
            if (++pos_ >= data_.size()) {
                return fail("unterminated string", data_.size());
            }
            std::uint8_t escaped = data_[pos_];
            switch (escaped) {
            case 'b':
                bytes.push_back('\b');
                break;
            case 'f':
                bytes.push_back('\f');
                break;
            case 'n':
                bytes.push_back('\n');
                break;
            case 'r':
                bytes.push_back('\r');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case 'u':
                if (!parseUnicodeEscape(bytes)) {
                    return false;
                }
                // The escape has already moved the cursor past itself; falling through to the
                // increment below would swallow the next byte.
                continue;
            default: // `\"`, `\\`, `\/` and unknown escapes alike stand for the byte itself
                bytes.push_back(static_cast<char>(escaped));
                break;
            }
            ++pos_;
        }
        // Done once over the whole string, because a multi-byte character arrives here one byte at
        // a time.
        out = replaceInvalidUtf8(std::move(bytes));
        return true;
    }

    // Takes the longest run of number bytes first and judges it as a whole afterwards. "1-2" is
    // therefore one run that neither reader accepts, and the error offset is the end of the run,
    // 3.
    bool parseNumber(JSONValue& out) {
        std::size_t start = pos_;
        while (!atEnd() && isNumberByte(peek())) {
            ++pos_;
        }
        if (pos_ == start) {
            return fail("bad number", pos_);
        }
        std::string_view run(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
        // The spelling picks the type: 1 becomes an integer, while 1.0 and 1e3 become doubles.
        if (run.find_first_of(".eE") == std::string_view::npos) {
            if (auto integer = readInteger(run)) {
                out = JSONValue(*integer);
                return true;
            }
        }
        // Also reached by integers that overflow: 9223372036854775808 is one above the 64-bit
        // maximum and becomes the double 2^63.
        if (auto real = readDouble(run)) {
            out = JSONValue(*real);
            return true;
        }
        return fail("bad number", pos_);
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Set only by fail; the trailing-characters error in document is returned directly.
    std::optional<JSONValue::ParseError> error_;
};

} // namespace

std::expected<JSONValue, JSONValue::ParseError>
JSONValue::parse(std::span<const std::uint8_t> data) {
    return Parser(data).document();
}

std::expected<JSONValue, JSONValue::ParseError> JSONValue::parse(std::string_view text) {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace ostrel
