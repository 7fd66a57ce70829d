/*
 * Turns a control's name, and a value where one is needed, into the bytes of a frame. The four
 * public lookups share encode, which finds the control and picks one of its optional templates,
 * and frame, which translates that template piece by piece. An unknown name, a missing template
 * and an unreadable template all come back as the same absent result.
 */
#include "config/ControlsTable.h"

#include <cctype>

namespace ostrel {

namespace {

// Digits accumulate from the left: "F0" gives 15, then 15 * 16 + 0 = 240. The limit is on the
// value, not the length, so "07F" reads but "100" does not. An empty piece would give 0, which is
// why frame skips those first.
std::optional<std::uint8_t> hexByte(std::string_view piece) {
    unsigned value = 0;
    for (char c : piece) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        unsigned digit = std::isdigit(static_cast<unsigned char>(c))
                             ? unsigned(c - '0')
                             : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        value = value * 16 + digit;
        if (value > 0xFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

// `templ` is a pointer to member, so one lookup serves all four templates.
std::optional<Bytes> encode(const ControlsTable& table, std::string_view name,
                            std::optional<std::string> SampleControl::*templ, int value) {
    auto it = table.controls.find(name);
    if (it == table.controls.end() || !(it->second.*templ)) {
        return std::nullopt;
    }
    return ControlsTable::frame(*(it->second.*templ), it->second.id, value);
}

} // namespace

std::optional<Bytes> ControlsTable::frame(std::string_view templ, int id, int value) {
    // A frame is built for every control a player touches: room for every piece at once, as each
    // takes at least two characters and a space ("B0 {id} {value}"), rather than growing by steps.
    Bytes bytes;
    bytes.reserve(templ.size() / 3 + 1);
    std::size_t pos = 0;
    while (pos <= templ.size()) {
        std::size_t end = templ.find(' ', pos);
        if (end == std::string_view::npos) {
            end = templ.size();
        }
        std::string_view piece = templ.substr(pos, end - pos);
        // For the last piece `end` is the template's size, so this steps past it and ends the
        // loop.
        pos = end + 1;
        if (piece.empty()) {
            continue;
        }
        if (piece == "{id}") {
            // With id 57 and value 200, "B0 {id} {value}" becomes B0 39 48, as 200 & 0x7F is 72.
            bytes.push_back(static_cast<std::uint8_t>(id & 0x7F));
        } else if (piece == "{value}") {
            bytes.push_back(static_cast<std::uint8_t>(value & 0x7F));
        } else if (auto byte = hexByte(piece)) {
            bytes.push_back(*byte);
        } else {
            return std::nullopt;
        }
    }
    if (bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

// The 127 reaches the frame only if the template has a "{value}" piece.
std::optional<Bytes> ControlsTable::press(std::string_view name) const {
    return encode(*this, name, &SampleControl::press, 127);
}

std::optional<Bytes> ControlsTable::release(std::string_view name) const {
    return encode(*this, name, &SampleControl::release, 0);
}

std::optional<Bytes> ControlsTable::set(std::string_view name, int value) const {
    return encode(*this, name, &SampleControl::set, value);
}

std::optional<Bytes> ControlsTable::turn(std::string_view name, int value) const {
    return encode(*this, name, &SampleControl::turn, value);
}

std::vector<int> ControlsTable::bankLedIds() const {
    if (bankLeds.size() != 8) {
        return {57, 58, 59, 60, 61, 62, 63, 64};
    }
    std::vector<int> ids;
    for (const auto& [id, label] : bankLeds) {
        ids.push_back(id);
    }
    return ids;
}

} // namespace ostrel
