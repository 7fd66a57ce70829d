// The edit works on the text itself: the document is first read by the strict parser, so the scan
// that finds the member's bytes may take the text as well formed.
#include "config/JSONTextEdit.h"

namespace ostrel {

namespace {

struct MemberSpan {
    std::string key;
    std::size_t keyStart = 0;
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;
};

struct ObjectSpan {
    std::size_t open = 0;
    std::vector<MemberSpan> members;
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::size_t skipWhitespace(std::size_t pos) const {
        while (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\t' ||
                                      text_[pos] == '\n' || text_[pos] == '\r')) {
            ++pos;
        }
        return pos;
    }

    // `pos` on the opening quote; the position after the closing one.
    std::size_t skipString(std::size_t pos) const {
        for (++pos; pos < text_.size(); ++pos) {
            if (text_[pos] == '\\') {
                ++pos;
            } else if (text_[pos] == '"') {
                return pos + 1;
            }
        }
        return text_.size();
    }

    // Containers by counting brackets outside strings, so no depth recurses.
    std::size_t skipValue(std::size_t pos) const {
        if (pos >= text_.size()) {
            return pos;
        }
        if (text_[pos] == '"') {
            return skipString(pos);
        }
        if (text_[pos] == '{' || text_[pos] == '[') {
            int depth = 0;
            while (pos < text_.size()) {
                const char c = text_[pos];
                if (c == '"') {
                    pos = skipString(pos);
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return pos + 1;
                }
                ++pos;
            }
            return pos;
        }
        while (pos < text_.size() &&
               std::string_view(",}] \t\r\n").find(text_[pos]) == std::string_view::npos) {
            ++pos;
        }
        return pos;
    }

    // `pos` on the opening brace.
    ObjectSpan object(std::size_t pos) const {
        ObjectSpan span{pos, {}};
        pos = skipWhitespace(pos + 1);
        while (pos < text_.size() && text_[pos] == '"') {
            MemberSpan member;
            member.keyStart = pos;
            const std::size_t keyEnd = skipString(pos);
            auto key = JSONValue::parse(text_.substr(pos, keyEnd - pos));
            member.key = key && key->stringValue() ? *key->stringValue() : std::string();
            pos = skipWhitespace(skipWhitespace(keyEnd) + 1); // past the colon
            member.valueStart = pos;
            member.valueEnd = skipValue(pos);
            span.members.push_back(std::move(member));
            pos = skipWhitespace(span.members.back().valueEnd);
            if (pos < text_.size() && text_[pos] == ',') {
                pos = skipWhitespace(pos + 1);
            }
        }
        return span;
    }

    // The spaces that begin the line `pos` is on, when nothing else comes before it there.
    std::optional<std::string_view> ownLineIndent(std::size_t pos) const {
        const std::size_t lineStart = text_.rfind('\n', pos == 0 ? 0 : pos - 1);
        if (lineStart == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view lead = text_.substr(lineStart + 1, pos - lineStart - 1);
        if (lead.find_first_not_of(" \t") != std::string_view::npos) {
            return std::nullopt;
        }
        return lead;
    }

private:
    std::string_view text_;
};

const MemberSpan* find(const ObjectSpan& object, std::string_view key) {
    for (const MemberSpan& member : object.members) {
        if (member.key == key) {
            return &member;
        }
    }
    return nullptr;
}

std::string inserted(std::string_view text, const Scanner& scan, const ObjectSpan& object,
                     std::string_view key, const JSONValue& value) {
    const std::string member = JSONValue(std::string(key)).oneLine() + ": " + value.oneLine();
    std::string result(text);
    if (object.members.empty()) {
        result.insert(object.open + 1, member);
        return result;
    }
    const MemberSpan& last = object.members.back();
    if (auto indent = scan.ownLineIndent(last.keyStart)) {
        result.insert(last.valueEnd, ",\n" + std::string(*indent) + member);
    } else {
        result.insert(last.valueEnd, ", " + member);
    }
    return result;
}

std::string removed(std::string_view text, const ObjectSpan& object, const MemberSpan& member) {
    std::string result(text);
    const std::size_t index = static_cast<std::size_t>(&member - object.members.data());
    if (index + 1 < object.members.size()) {
        result.erase(member.keyStart, object.members[index + 1].keyStart - member.keyStart);
    } else if (index > 0) {
        const std::size_t from = object.members[index - 1].valueEnd;
        result.erase(from, member.valueEnd - from);
    } else {
        result.erase(member.keyStart, member.valueEnd - member.keyStart);
    }
    return result;
}

} // namespace

std::expected<std::string, std::string> withMemberText(std::string_view text,
                                                       const std::vector<std::string>& path,
                                                       std::string_view key,
                                                       const std::optional<JSONValue>& value) {
    auto parsed = JSONValue::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error().description());
    }
    if (parsed->objectPairs() == nullptr) {
        return std::unexpected(std::string("not a JSON object"));
    }
    const Scanner scan(text);
    ObjectSpan object = scan.object(scan.skipWhitespace(0));
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        const MemberSpan* member = find(object, path[depth]);
        if (member == nullptr) {
            if (!value) {
                return std::string(text); // nothing there to remove
            }
            // The missing objects, innermost first, around the new member.
            JSONValue made(JSONValue::Object{{std::string(key), *value}});
            for (std::size_t inner = path.size() - 1; inner > depth; --inner) {
                made = JSONValue(JSONValue::Object{{path[inner], std::move(made)}});
            }
            return inserted(text, scan, object, path[depth], made);
        }
        if (text[member->valueStart] != '{') {
            return std::unexpected("\"" + path[depth] + "\" is not an object");
        }
        object = scan.object(member->valueStart);
    }
    const MemberSpan* member = find(object, key);
    if (member == nullptr) {
        return value ? inserted(text, scan, object, key, *value) : std::string(text);
    }
    if (!value) {
        return removed(text, object, *member);
    }
    std::string result(text);
    result.replace(member->valueStart, member->valueEnd - member->valueStart, value->oneLine());
    return result;
}

} // namespace ostrel
