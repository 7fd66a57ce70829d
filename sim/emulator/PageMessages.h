#pragma once

#include "config/ControlsTable.h"
#include "config/JSONValue.h"
#include "sim/emulator/Panel.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// The emulator's side of the page socket ("/page"): one compact JSON object (sorted keys) per
// text frame. The page holds no state of its own beyond what these frames tell it.
//
// To the page, first a snapshot when it connects:
//   {"t":"panel",
//    "controls":{"buttons":[{"name":"SHIFT","led":1},{"name":"X"},...],  // by id, then name
//                "pads":["PAD 1",...,"PAD 16"], "knobs":["TUNE",...], "wheels":["DATA"]},
//    "bankLeds":[57,...,64],          // the LEDs of banks A..H
//    "bank":"A", "leds":{"1":0,...}, "pads":[[r,g,b],...16], "values":{"TUNE":0,...},
//    "ui":{...} or null}              // the last "ui" object from the bridge
// then one frame per change:
//   {"id":2,"t":"led","v":2}                 an LED level
//   {"i":0,"rgb":[127,0,0],"t":"pad"}        a pad colour (pad index 0..15)
//   {"control":"TUNE","t":"value","v":64}    a knob or wheel value
//   {"bank":"C","t":"bank"}                  the bank letter, after the LED that shows it
//   {"t":"ui","ui":{...}}                    a "ui" object from the bridge, whole
// Colours and levels are 0..127 as the bridge reads them.
//
// From the page:
//   {"t":"press","control":"PLAY"}   {"t":"release","control":"PLAY"}
// with pads named by their controls, "PAD 1" .. "PAD 16".

std::string pageSnapshot(const ControlsTable& table, const Panel& panel);

// The frames one panel event sends to the page: none for a pad hit (the page sees the pad's
// colour change instead), two for the LED that lights a bank.
std::vector<std::string> pageMessages(const PanelEvent& event, const Panel& panel);

std::string pageUiMessage(const JSONValue& ui);

// What one frame from the page asks for. Malformed covers everything else: not JSON, not an
// object, another "t", or a "control" that is missing or not a string.
struct PageFrame {
    struct Press {
        std::string control;
        bool operator==(const Press&) const = default;
    };
    struct Release {
        std::string control;
        bool operator==(const Release&) const = default;
    };
    struct Malformed {
        bool operator==(const Malformed&) const = default;
    };

    std::variant<Press, Release, Malformed> value;

    bool operator==(const PageFrame&) const = default;
};

PageFrame decodePageFrame(std::string_view text);

} // namespace ostrel
