#pragma once

#include "config/ControlsTable.h"
#include "config/JSONValue.h"
#include "sim/emulator/PanelState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <set>
#include <vector>

namespace ostrel {

// One change on the panel, for the server to pass on: LED and pad changes go to the bridge and
// the page, a pad hit sounds a voice, a value change updates the page.
struct PanelEvent {
    struct Led {
        int id = 0;
        int level = 0;
        bool operator==(const Led&) const = default;
    };
    struct Pad {
        int index = 0; // 0..15
        Rgb rgb{};
        bool operator==(const Pad&) const = default;
    };
    struct PadHit {
        int pad = 0; // 0..15
        int velocity = 0;
        bool operator==(const PadHit&) const = default;
    };
    struct Value { // a knob or the wheel moved
        std::string control;
        int value = 0;
        bool operator==(const Value&) const = default;
    };

    std::variant<Led, Pad, PadHit, Value> value;

    bool operator==(const PanelEvent&) const = default;
};

using PanelEvents = std::vector<PanelEvent>;

// The emulated MPC Sample's panel, built from its controls table. Pure state: the server feeds it
// the bridge's MIDI and the page's presses and passes the returned events on.
//
// MIDI: a message operates the control whose frame template, encoded with the message's own
// value, gives exactly the message's bytes ("press", "release", "set" or "turn" frame). Messages
// that match no frame are ignored; SysEx and system messages never match.
//
// Buttons: a control with an LED lights it (level `lit`) while held, except the latching ones,
// REC, OVERDUB, PLAY, NOTE REPEAT, LATCH, FULL LEVEL and 16 LEVELS, whose press toggles the LED
// and whose release does nothing. SHIFT and every other button are momentary. A press frame with
// value 0 is a release (a note-on with velocity 0 is a note-off).
//
// PAD BANK: each press moves the bank A -> B -> ... -> H -> A; exactly one of the eight bank LEDs
// is lit. The bank LEDs are the table's "bank_leds" in ascending order when there are exactly
// eight of them, else 57..64, the LEDs the bridge reads in that case.
//
// Pads (controls "PAD 1" .. "PAD 16"): a press with velocity v lights the pad in
// `velocityColour(v)`, from green (soft) through yellow to red (hard), and reports a hit for the
// voice; the release turns it dark.
//
// Knobs and wheel: a "set" frame sets the control's value; a "turn" frame moves it by a relative
// step, 1..63 up by that many and 65..127 down by 128 - v (0 and 64 do not move). Values stay
// within 0..127.
class Panel {
public:
    static constexpr int lit = 2; // the level the bridge shows fully lit (1 is dim)

    explicit Panel(const ControlsTable& table);

    // The MIDI bytes of one "send" frame: any number of whole messages.
    PanelEvents receive(std::span<const std::uint8_t> bytes);
    // The page's press and release of a named control or pad; a page press hits a pad at full
    // velocity. Unknown names change nothing.
    PanelEvents press(std::string_view control);
    PanelEvents release(std::string_view control);
    // The latest "ui" object from the bridge, for the page.
    void keepUi(JSONValue object) { ui_ = std::move(object); }

    // Takes over a saved state: latched LEDs, pad colours, bank and values of controls this
    // panel has. Momentary LEDs start dark, as no button is held after a start.
    void restore(const PanelState& saved);

    const PanelState& state() const { return state_; }
    // The controls and pads pressed and not yet released, by name.
    const std::set<std::string, std::less<>>& held() const { return held_; }
    const std::optional<JSONValue>& ui() const { return ui_; }
    const std::vector<int>& bankLedIds() const { return bankLeds_; }

    static Rgb velocityColour(int velocity);

private:
    enum class Action { press, release, set, turn };

    struct Control {
        std::optional<int> led;
        std::optional<int> pad;
        bool latching = false;
        bool bankStep = false;
    };

    // A frame template as bytes encoded with value 0, and where the value goes.
    struct Pattern {
        std::string control;
        Action action = Action::press;
        Bytes base;
        std::vector<std::size_t> valueAt;
    };

    std::optional<int> match(const Pattern& pattern, std::span<const std::uint8_t> message) const;
    void operate(const std::string& name, Action action, int value, PanelEvents& out);
    void pressControl(const std::string& name, int value, PanelEvents& out);
    void releaseControl(const std::string& name, PanelEvents& out);
    void changeValue(const std::string& name, int value, PanelEvents& out);
    void setLed(int id, int level, PanelEvents& out);
    void setPad(int index, const Rgb& rgb, PanelEvents& out);
    void showBank(int bank, PanelEvents& out);

    std::map<std::string, Control, std::less<>> controls_;
    std::vector<Pattern> patterns_;
    std::vector<int> bankLeds_;
    PanelState state_;
    std::set<std::string, std::less<>> held_;
    std::optional<JSONValue> ui_;
};

} // namespace ostrel
