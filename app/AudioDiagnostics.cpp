#include "app/AudioDiagnostics.h"

#include "config/JSONValue.h"

namespace ostrel {

std::optional<std::string> audioDiagnosticsLine(std::string_view body) {
    auto value = JSONValue::parse(body);
    if (!value || (!value->objectPairs() && !value->arrayValue())) {
        return std::nullopt;
    }
    // Outside strings compact JSON has no slash, so every slash in the text is inside a string
    // and is escaped the same way. The reader has already made the text valid UTF-8.
    std::string line = "AUDIO ";
    for (char c : value->compactSorted()) {
        if (c == '/') {
            line += '\\';
        }
        line += c;
    }
    return line;
}

} // namespace ostrel
