/*
 * Translates between the panel's data and the JSON text frames of the bridge socket. Going out, a
 * state or an event becomes a JSON object written compactly with sorted keys. Coming in, a frame
 * is parsed, its "t" member picks the kind, and the result is a variant holding either the payload
 * or the reason the frame is ignored. No state is kept between calls, so bad input shows only in
 * the returned value.
 */
#include "sim/emulator/PanelMessages.h"

#include "config/JSONFields.h"

#include <cctype>

namespace ostrel {

namespace {

JSONValue colourArray(const Rgb& rgb) {
    return JSONValue::Array{rgb[0], rgb[1], rgb[2]};
}

std::optional<std::uint8_t> hexDigit(char c) {
    // The casts to unsigned char are needed because the cctype functions are undefined for
    // negative values, which a plain char outside ASCII can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// "90 24 7F" -> 90 24 7F; the empty text is no bytes.
std::optional<Bytes> hexBytes(std::string_view text) {
    Bytes bytes;
    // A step is two digits and a separator: "90 24 7F" has 8 characters, so pos runs 0, 3, 6 and
    // stops at 9.
    for (std::size_t pos = 0; pos < text.size(); pos += 3) {
        // Refuses a lone last digit ("9"), a separator that is not a space ("9024") and a trailing
        // space ("90 ", where pos + 3 equals the size of 3).
        if (pos + 2 > text.size() || (pos + 2 < text.size() && text[pos + 2] != ' ') ||
            pos + 3 == text.size()) {
            return std::nullopt;
        }
        auto high = hexDigit(text[pos]);
        auto low = hexDigit(text[pos + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        // For "7F" this is 7 * 16 + 15 = 127; two digits give at most 255, so the cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
    }
    return bytes;
}

} // namespace

std::string helloMessage(const PanelState& state) {
    JSONValue::Object leds;
    for (const auto& [id, level] : state.leds) {
        leds.emplace_back(std::to_string(id), JSONValue(level));
    }
    JSONValue::Object pads;
    for (std::size_t i = 0; i < state.pads.size(); ++i) {
        pads.emplace_back(std::to_string(i), colourArray(state.pads[i]));
    }
    return JSONValue(JSONValue::Object{
                         {"t", "hello"},
                         {"leds", std::move(leds)},
                         {"pads", std::move(pads)},
                         {"vm", true},
                     })
        .compactSorted();
}

std::string ledMessage(int id, int level) {
    return JSONValue(JSONValue::Object{{"t", "led"}, {"id", id}, {"v", level}}).compactSorted();
}

std::string padMessage(int index, const Rgb& rgb) {
    return JSONValue(JSONValue::Object{{"t", "pad"}, {"i", index}, {"rgb", colourArray(rgb)}})
        .compactSorted();
}

std::optional<std::string> bridgeMessage(const PanelEvent& event) {
    if (const auto* led = std::get_if<PanelEvent::Led>(&event.value)) {
        return ledMessage(led->id, led->level);
    }
    if (const auto* pad = std::get_if<PanelEvent::Pad>(&event.value)) {
        return padMessage(pad->index, pad->rgb);
    }
    return std::nullopt;
}

BridgeFrame decodeBridgeFrame(std::string_view text) {
    auto json = JSONValue::parse(text);
    if (!json) {
        return {BridgeFrame::Malformed::notJson};
    }
    if (json->objectPairs() == nullptr) {
        return {BridgeFrame::Malformed::notObject};
    }
    auto type = jsonfields::stringMember(*json, "t");
    if (type == "send") {
        auto hex = jsonfields::stringMember(*json, "hex");
        // A missing "hex" and an unreadable one both end as badSendHex, while an empty "hex" is a
        // valid Send with no bytes.
        auto bytes = hex ? hexBytes(*hex) : std::nullopt;
        if (!bytes) {
            return {BridgeFrame::Malformed::badSendHex};
        }
        return {BridgeFrame::Send{std::move(*bytes)}};
    }
    if (type == "ui") {
        return {BridgeFrame::Ui{std::move(*json)}};
    }
    return {BridgeFrame::Malformed::unknownType};
}

std::string_view malformedFrameText(BridgeFrame::Malformed kind) {
    switch (kind) {
    case BridgeFrame::Malformed::notJson:
        return "bridge frame is not valid JSON; ignoring such frames";
    case BridgeFrame::Malformed::notObject:
        return "bridge frame is not a JSON object; ignoring such frames";
    case BridgeFrame::Malformed::badSendHex:
        return "bridge \"send\" frame whose hex is not bytes; ignoring such frames";
    case BridgeFrame::Malformed::unknownType:
        return "bridge frame of unknown type; ignoring such frames";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // enum switches can warn when a kind is added.
    return "";
}

} // namespace ostrel
