// Property: the JSON reader never crashes, and what it reads round-trips through both writers:
// the indented and the compact text each read back to a document that writes the same text again,
// equal to the first one where it holds only finite numbers (the writers give null for the
// infinities a huge number reads as).
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <vector>

namespace {

using ostrel::JSONValue;

bool allFinite(const JSONValue& root) {
    std::vector<const JSONValue*> work{&root};
    while (!work.empty()) {
        const JSONValue* value = work.back();
        work.pop_back();
        if (auto number = value->doubleValue();
            number && !value->isInt() && !std::isfinite(*number)) {
            return false;
        }
        if (const auto* array = value->arrayValue()) {
            for (const auto& element : *array) {
                work.push_back(&element);
            }
        } else if (const auto* object = value->objectPairs()) {
            for (const auto& member : *object) {
                work.push_back(&member.second);
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::fuzz::require;
    auto parsed = JSONValue::parse(std::span(data, size));
    require(parsed == JSONValue::parse(ostrel::fuzz::text(data, size)),
            "the byte and text readers disagree");
    if (!parsed) {
        require(parsed.error().offset <= size, "a parse error points past the input");
        return 0;
    }
    const bool finite = allFinite(*parsed);
    const std::string indented = parsed->serialized(2);
    auto again = JSONValue::parse(indented);
    require(again.has_value(), "the indented text does not read back");
    require(again->serialized(2) == indented, "the indented text changes on a second round");
    require(!finite || *again == *parsed, "the indented text reads back to another document");

    const std::string compact = parsed->compactSorted();
    auto compactAgain = JSONValue::parse(compact);
    require(compactAgain.has_value(), "the compact text does not read back");
    require(compactAgain->compactSorted() == compact, "the compact text changes on a second round");
    return 0;
}
