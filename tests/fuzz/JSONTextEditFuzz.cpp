// Property: editing a member in the text of any file never crashes; on a JSON object the edit
// succeeds unless the path runs through a value that is not an object, the result is JSON again,
// a member set reads back as the value given, and a member removed takes exactly one member away.
#include "config/JSONTextEdit.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::size_t memberCount(const ostrel::JSONValue* object) {
    return object && object->objectPairs() ? object->objectPairs()->size() : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::JSONValue;
    using ostrel::fuzz::require;
    const std::string_view text = ostrel::fuzz::text(data, size);
    const auto parsed = JSONValue::parse(text);
    const JSONValue value(JSONValue::Object{{"send", "PLAY"}, {"shift", JSONValue::Array{1, 2.5}}});

    auto set = ostrel::withMemberText(text, {"buttons"}, "PLAY", value);
    auto removed = ostrel::withMemberText(text, {"buttons"}, "PLAY", std::nullopt);
    const bool isObject = parsed && parsed->objectPairs();
    const JSONValue* buttons = isObject ? parsed->get("buttons") : nullptr;
    const bool passable = isObject && (buttons == nullptr || buttons->objectPairs());
    require(set.has_value() == passable, "an edit fails exactly where it cannot be made");
    require(removed.has_value() == passable, "a removal fails exactly where it cannot be made");
    if (!passable) {
        return 0;
    }

    auto afterSet = JSONValue::parse(*set);
    require(afterSet.has_value(), "an edited text is JSON");
    const JSONValue* edited = afterSet->get("buttons");
    require(edited && edited->get("PLAY") && *edited->get("PLAY") == value,
            "the member set reads back");

    auto afterRemoval = JSONValue::parse(*removed);
    require(afterRemoval.has_value(), "a text with a member removed is JSON");
    const bool had = buttons && buttons->get("PLAY");
    require(memberCount(afterRemoval->get("buttons")) + (had ? 1 : 0) == memberCount(buttons),
            "a removal takes one member away, and only one that is there");
    return 0;
}
