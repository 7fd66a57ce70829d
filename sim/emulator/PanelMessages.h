#pragma once

#include "config/Bytes.h"
#include "config/JSONValue.h"
#include "sim/emulator/Panel.h"
#include "sim/emulator/PanelState.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// The emulator's side of the bridge socket: one compact JSON object per text frame.

// {"leds":{...},"pads":{...},"t":"hello","vm":true}: every LED and every pad colour, sent when a
// bridge connects.
std::string helloMessage(const PanelState& state);
// {"id":2,"t":"led","v":2}
std::string ledMessage(int id, int level);
// {"i":0,"rgb":[127,0,0],"t":"pad"}
std::string padMessage(int index, const Rgb& rgb);
// The frame an event sends to the bridge; absent for events that stay in the emulator (pad hits
// and value changes).
std::optional<std::string> bridgeMessage(const PanelEvent& event);

// What one frame from the bridge asks for.
struct BridgeFrame {
    struct Send { // MIDI bytes for the panel
        Bytes bytes;
        bool operator==(const Send&) const = default;
    };
    struct Ui { // a status or knob object for the page, kept whole
        JSONValue object;
        bool operator==(const Ui&) const = default;
    };
    // A frame the emulator ignores, by kind, so each kind can be logged once.
    enum class Malformed { notJson, notObject, badSendHex, unknownType };

    std::variant<Send, Ui, Malformed> value;

    bool operator==(const BridgeFrame&) const = default;
};

// A "send" frame's "hex" must be bytes as the bridge writes them: two hex digits each, separated
// by single spaces ("90 24 7F"); anything else is Malformed::badSendHex. A missing or unknown "t"
// is Malformed::unknownType.
BridgeFrame decodeBridgeFrame(std::string_view text);

// The log line for the first ignored frame of a kind.
std::string_view malformedFrameText(BridgeFrame::Malformed kind);

} // namespace ostrel
