/*
 * Turns the panel's state into a JSON object and back, and keeps that object in a file. Saving
 * runs from json() through the serializer to a whole-file replacement; loading runs from the file
 * text through the parser to fromJSON(). Reading filters entry by entry through the small helpers
 * below, so a loaded state holds only levels and colours within 0..maxValue. Writing trusts the
 * state it is given, except for the bank, which it clamps.
 */
#include "sim/emulator/PanelState.h"

#include "config/FileText.h"
#include "config/JSONFields.h"
#include "platform/PrivateFiles.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ostrel {

namespace {

// A letter's position is the bank number in both directions ('C' is 2), so the length must stay
// equal to bankCount.
constexpr std::string_view bankLetters = "ABCDEFGH";

// The range is checked before the cast, so narrowing cannot change the number: 127 passes, while
// 128 and -1 give nothing.
std::optional<int> level(const JSONValue& value) {
    auto number = jsonfields::integer(value);
    if (!number || *number < 0 || *number > PanelState::maxValue) {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

// An LED id written as a key: digits only.
std::optional<int> ledId(std::string_view key) {
    int id = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    // from_chars takes a leading minus and stops quietly at the first non-digit, so "-5" and "57x"
    // need these extra checks; a number too big for int arrives as an error.
    if (key.empty() || key.front() == '-' || error != std::errc() ||
        end != key.data() + key.size()) {
        return std::nullopt;
    }
    return id;
}

std::optional<Rgb> colour(const JSONValue& value) {
    const JSONValue::Array* array = value.arrayValue();
    if (array == nullptr || array->size() != 3) {
        return std::nullopt;
    }
    Rgb rgb{};
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        auto component = level((*array)[i]);
        if (!component) {
            // One bad component rejects the whole colour, so a pad never shows a mix of saved and
            // default parts.
            return std::nullopt;
        }
        rgb[i] = *component;
    }
    return rgb;
}

PanelStateError systemError(const std::string& path, int error) {
    return {"cannot save the panel state to " + path + ": " + std::strerror(error)};
}

} // namespace

JSONValue PanelState::json() const {
    JSONValue::Object ledMembers;
    for (const auto& [id, v] : leds) {
        ledMembers.emplace_back(std::to_string(id), JSONValue(v));
    }
    JSONValue::Array padColours;
    for (const Rgb& rgb : pads) {
        padColours.push_back(JSONValue::Array{rgb[0], rgb[1], rgb[2]});
    }
    JSONValue::Object valueMembers;
    for (const auto& [name, v] : values) {
        valueMembers.emplace_back(name, JSONValue(v));
    }
    // The clamp keeps the index inside bankLetters: a bank of 9 would be written as "H".
    return JSONValue::Object{
        {"bank",
         std::string(1, bankLetters[static_cast<std::size_t>(std::clamp(bank, 0, bankCount - 1))])},
        {"leds", std::move(ledMembers)},
        {"pads", std::move(padColours)},
        {"values", std::move(valueMembers)},
    };
}

PanelState PanelState::fromJSON(const JSONValue& json) {
    PanelState state;
    if (auto bank = jsonfields::stringMember(json, "bank");
        bank && bank->size() == 1 && bankLetters.find(bank->front()) != std::string_view::npos) {
        state.bank = static_cast<int>(bankLetters.find(bank->front()));
    }
    if (const JSONValue* leds = jsonfields::objectMember(json, "leds")) {
        for (const auto& [key, value] : *leds->objectPairs()) {
            auto id = ledId(key);
            auto v = level(value);
            if (id && v) {
                // emplace keeps the first entry, so if "1" and "01" both appear, the later one is
                // ignored.
                state.leds.emplace(*id, *v);
            }
        }
    }
    if (const JSONValue::Array* pads = jsonfields::arrayMember(json, "pads")) {
        // Bounded by both sizes: a short list leaves the remaining pads black, and entries past
        // the sixteenth are ignored.
        for (std::size_t i = 0; i < pads->size() && i < state.pads.size(); ++i) {
            if (auto rgb = colour((*pads)[i])) {
                state.pads[i] = *rgb;
            }
        }
    }
    if (const JSONValue* values = jsonfields::objectMember(json, "values")) {
        for (const auto& [name, value] : *values->objectPairs()) {
            if (auto v = level(value)) {
                state.values.emplace(name, *v);
            }
        }
    }
    return state;
}

std::optional<PanelState> loadPanelState(const std::string& path) {
    auto text = readFileText(path);
    if (!text) {
        return std::nullopt;
    }
    auto json = JSONValue::parse(*text);
    // An empty object still passes and loads as a default state, which is not the same as absent.
    if (!json || json->objectPairs() == nullptr) {
        return std::nullopt;
    }
    return PanelState::fromJSON(*json);
}

std::expected<void, PanelStateError> savePanelState(const PanelState& state,
                                                    const std::string& path) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    makePrivateFolders(folder.empty() ? std::filesystem::path(".") : folder);

    // Private, as the folder is: the panel is this user's alone.
    if (auto saved = replaceFileWhole(path, state.json().serialized(2) + "\n", 0600); !saved) {
        return std::unexpected(systemError(path, saved.error()));
    }
    return {};
}

} // namespace ostrel
