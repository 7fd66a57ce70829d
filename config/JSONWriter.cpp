// Text forms of JSONValue: the indented layout of files, the one-line layout of a value edited
// inside a file, and the compact, key-sorted layout of wire messages. Both walk the tree with an
// explicit stack, so no depth can exhaust the stack.
#include "config/JSONValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace ostrel {

namespace {

// Appends the text as a quoted JSON string. Only control characters, the quote and the backslash
// are escaped; bytes from 0x80 up are copied unchanged, so UTF-8 text stays as it is.
void appendQuoted(std::string& out, const std::string& text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(hexDigits[(c >> 4) & 0xF]);
                out.push_back(hexDigits[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Writes a double so that its text still shows a fraction or an exponent, which keeps it apart
// from an integer: 2 gives 2.0, 1e15 gives 1e+15 and 0.25 gives 0.25.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null"; // JSON has no infinities or NaN; null is the only text that reads back
        return;
    }
    // The results are used without an error check because 64 characters cover every branch: the
    // fixed form has at most a sign, 15 digits and ".0", and shortest forms are shorter than 30
    // characters.
    char buffer[64];
    std::to_chars_result result;
    bool integral = value == std::trunc(value);
    if (integral && std::fabs(value) < 1e15) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    } else if (integral) {
        // Shortest digits, always with an exponent: plain digits would read back as an int.
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value); // shortest round trip
    }
    out.append(buffer, result.ptr);
}

// An array or object matches no branch and would append nothing, so open() must deal with those
// two before it calls this.
void appendScalar(std::string& out, const JSONValue::Case& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        out += "null";
    } else if (auto* flag = std::get_if<bool>(&value)) {
        out += *flag ? "true" : "false";
    } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
        out += std::to_string(*integer);
    } else if (auto* real = std::get_if<double>(&value)) {
        appendDouble(out, *real);
    } else if (auto* text = std::get_if<std::string>(&value)) {
        appendQuoted(out, *text);
    }
}

class Writer {
public:
    enum class Form { indented, oneLine, compactSorted };

    Writer(Form form, int indent) : form_(form), indent_(indent) {}

    std::string write(const JSONValue& root) {
        open(root, 0);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            std::size_t count = frame.array ? frame.array->size() : frame.object->size();
            if (frame.next == count) {
                int level = frame.level;
                bool isArray = frame.array != nullptr;
                stack_.pop_back();
                lineBreak(level);
                out_.push_back(isArray ? ']' : '}');
                continue;
            }
            if (frame.next > 0) {
                out_ += form_ == Form::oneLine ? ", " : ",";
            }
            lineBreak(frame.level + 1);
            int childLevel = frame.level + 1;
            const JSONValue* child;
            if (frame.array) {
                child = &(*frame.array)[frame.next];
            } else {
                const auto& member =
                    (*frame.object)[frame.order.empty() ? frame.next : frame.order[frame.next]];
                appendQuoted(out_, member.first);
                out_ += form_ == Form::compactSorted ? ":" : ": ";
                child = &member.second;
            }
            ++frame.next; // before open(): it may grow the stack and move this frame
            open(*child, childLevel);
        }
        return std::move(out_);
    }

private:
    struct Frame {
        const JSONValue::Array* array = nullptr;
        const JSONValue::Object* object = nullptr;
        std::vector<std::size_t> order; // member visiting order when keys are sorted
        std::size_t next = 0;
        // Depth of the container's own brackets, 0 for the root; its children are indented one
        // level more.
        int level = 0;
    };

    void lineBreak(int level) {
        if (form_ == Form::indented) {
            out_.push_back('\n');
            out_.append(std::size_t(indent_) * std::size_t(level), ' ');
        }
    }

    void open(const JSONValue& value, int level) {
        if (auto* array = value.arrayValue()) {
            if (array->empty()) {
                out_ += "[]";
                return;
            }
            out_.push_back('[');
            stack_.push_back(Frame{array, nullptr, {}, 0, level});
        } else if (auto* object = value.objectPairs()) {
            if (object->empty()) {
                out_ += "{}";
                return;
            }
            out_.push_back('{');
            Frame frame{nullptr, object, {}, 0, level};
            if (form_ == Form::compactSorted) {
                frame.order.resize(object->size());
                std::iota(frame.order.begin(), frame.order.end(), std::size_t{0});
                std::stable_sort(frame.order.begin(), frame.order.end(),
                                 [&](std::size_t a, std::size_t b) {
                                     return (*object)[a].first < (*object)[b].first;
                                 });
            }
            stack_.push_back(std::move(frame));
        } else {
            appendScalar(out_, value.value());
        }
    }

    Form form_;
    int indent_;
    std::string out_;
    std::vector<Frame> stack_;
};

} // namespace

std::string JSONValue::serialized(int indent) const {
    return Writer(Writer::Form::indented, std::max(indent, 0)).write(*this);
}

std::string JSONValue::oneLine() const {
    return Writer(Writer::Form::oneLine, 0).write(*this);
}

std::string JSONValue::compactSorted() const {
    return Writer(Writer::Form::compactSorted, 0).write(*this);
}

} // namespace ostrel
