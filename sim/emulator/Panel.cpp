/*
 * Keeps the state of the panel (LEDs, pad colours, knob values, bank), changes it on MIDI messages
 * or named presses, and returns each change as an event. The constructor turns the templates of
 * the controls table into byte patterns; receive matches messages against them and operate hands
 * the result to pressControl, releaseControl or changeValue. Page presses enter through press and
 * release and share the same helpers. State changes go through setLed, setPad and changeValue,
 * which emit only when a value differs. restore reports no events, so it belongs before anyone
 * listens.
 */
#include "sim/emulator/Panel.h"

#include "core/MidiStreamParser.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

// A press toggles the LED of these controls and a release leaves it alone; other LEDs are lit only
// while their control is held.
constexpr std::array<std::string_view, 7> latchingControls{
    "REC", "OVERDUB", "PLAY", "NOTE REPEAT", "LATCH", "FULL LEVEL", "16 LEVELS"};
constexpr std::string_view padBankControl = "PAD BANK";
constexpr int fullVelocity = 0x7F;
constexpr Rgb dark{0, 0, 0};

// The step of a relative turn value: 1..63 up, 65..127 down (two's complement in 7 bits).
int turnStep(int value) {
    // 1 is one step up, 127 is 127 - 128 = -1 and 65 is -63. The values 0 and 64 move nothing.
    if (value >= 1 && value <= 63) {
        return value;
    }
    if (value >= 65 && value <= 127) {
        return value - 128;
    }
    return 0;
}

// Out of line: inlined where the alternative is known, g++ 12 follows the variant's generic move
// into Value's string and reports it as maybe uninitialised.
[[gnu::noinline]] void emit(PanelEvents& out, PanelEvent&& event) {
    out.push_back(std::move(event));
}

} // namespace

// showBank indexes bankLeds_ by bank number, so the table must supply an id for each of the
// bankCount banks.
Panel::Panel(const ControlsTable& table) : bankLeds_(table.bankLedIds()) {
    for (const auto& [name, control] : table.controls) {
        Control info;
        info.led = control.led;
        info.latching = std::ranges::find(latchingControls, name) != latchingControls.end();
        info.bankStep = name == padBankControl;
        controls_.emplace(name, info);
        if (control.led) {
            // Each LED and value gets an entry at 0 now, so the state lists them all before
            // anything is operated.
            state_.leds[*control.led] = 0;
        }
        if (control.set || control.turn) {
            state_.values[name] = 0;
        }

        const std::array<std::pair<Action, const std::optional<std::string>*>, 4> templates{{
            {Action::press, &control.press},
            {Action::release, &control.release},
            {Action::set, &control.set},
            {Action::turn, &control.turn},
        }};
        // Patterns are stored in this order and receive takes the first that fits, so for one
        // control a press wins over a release with the same bytes.
        for (const auto& [action, templ] : templates) {
            if (!*templ) {
                continue;
            }
            // Encoded with the lowest and the highest value, the template differs exactly where
            // the value goes.
            auto low = ControlsTable::frame(**templ, control.id, 0);
            auto high = ControlsTable::frame(**templ, control.id, 0x7F);
            // A template that cannot be encoded gets no pattern: MIDI cannot trigger that action,
            // though press and release still find the control by name.
            if (!low || !high || low->size() != high->size()) {
                continue;
            }
            Pattern pattern{name, action, *low, {}};
            for (std::size_t i = 0; i < low->size(); ++i) {
                if ((*low)[i] != (*high)[i]) {
                    // For example, the frames 90 24 00 and 90 24 7F differ at index 2 alone, so
                    // the value is read from there.
                    pattern.valueAt.push_back(i);
                }
            }
            patterns_.push_back(std::move(pattern));
        }
    }
    for (int n = 1; n <= PanelState::padCount; ++n) {
        if (auto pad = controls_.find("PAD " + std::to_string(n)); pad != controls_.end()) {
            // Pads are named from 1 but indexed from 0: "PAD 16" is pad 15.
            pad->second.pad = n - 1;
        }
    }
    for (int id : bankLeds_) {
        state_.leds[id] = 0;
    }
    // The first bank is the one shown at the start, so its LED is lit after all the others were
    // set to 0.
    state_.leds[bankLeds_.front()] = lit;
}

Rgb Panel::velocityColour(int velocity) {
    // Red rises and green falls, both capped at 127: velocity 0 gives green (0, 127, 0), 32 gives
    // (64, 127, 0), 64 gives (127, 126, 0) and 127 gives red (127, 0, 0).
    const int v = std::clamp(velocity, 0, 127);
    return {std::min(127, 2 * v), std::min(127, 2 * (127 - v)), 0};
}

PanelEvents Panel::receive(std::span<const std::uint8_t> bytes) {
    PanelEvents out;
    // Each frame carries whole messages, so no fragment or running status outlives it.
    MidiStreamParser parser;
    for (const RawMessage& message : parser.feed(bytes)) {
        const Bytes wire = message.bytes();
        for (const Pattern& pattern : patterns_) {
            if (auto value = match(pattern, wire)) {
                operate(pattern.control, pattern.action, *value, out);
                // One message operates at most one control; a message that fits no pattern changes
                // nothing.
                break;
            }
        }
    }
    return out;
}

PanelEvents Panel::press(std::string_view control) {
    PanelEvents out;
    if (auto it = controls_.find(control); it != controls_.end()) {
        // The page sends no velocity, so its presses count as the hardest. The key of the map is
        // passed on because the helpers need a std::string, and an unknown name yields no events.
        pressControl(it->first, fullVelocity, out);
    }
    return out;
}

PanelEvents Panel::release(std::string_view control) {
    PanelEvents out;
    if (auto it = controls_.find(control); it != controls_.end()) {
        releaseControl(it->first, out);
    }
    return out;
}

void Panel::restore(const PanelState& saved) {
    for (const auto& [name, control] : controls_) {
        // Only latching LEDs are taken over. The others show a control being held, and none is
        // held after a restart.
        if (!control.latching || !control.led) {
            continue;
        }
        if (auto level = saved.leds.find(*control.led); level != saved.leds.end()) {
            state_.leds[*control.led] = std::clamp(level->second, 0, PanelState::maxValue);
        }
    }
    for (std::size_t i = 0; i < state_.pads.size(); ++i) {
        for (std::size_t c = 0; c < dark.size(); ++c) {
            state_.pads[i][c] = std::clamp(saved.pads[i][c], 0, PanelState::maxValue);
        }
    }
    // A saved bank out of range leaves the current one. showBank also sets the bank LEDs, so they
    // agree with the restored bank.
    if (saved.bank >= 0 && saved.bank < PanelState::bankCount) {
        PanelEvents unseen; // nobody is connected before a start
        showBank(saved.bank, unseen);
    }
    for (const auto& [name, value] : saved.values) {
        // Values of controls that the table does not have are dropped instead of adding entries.
        if (auto it = state_.values.find(name); it != state_.values.end()) {
            it->second = std::clamp(value, 0, PanelState::maxValue);
        }
    }
}

std::optional<int> Panel::match(const Pattern& pattern,
                                std::span<const std::uint8_t> message) const {
    if (message.size() != pattern.base.size()) {
        return std::nullopt;
    }
    std::optional<int> value;
    // Bytes outside the value slots must equal the base, and all slots must hold the same 7-bit
    // value. With base 90 24 00 and a slot at index 2, the message 90 24 40 gives 64, while 90 25
    // 40 does not match.
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (std::ranges::find(pattern.valueAt, i) == pattern.valueAt.end()) {
            if (message[i] != pattern.base[i]) {
                return std::nullopt;
            }
        } else if (message[i] > 0x7F || (value && *value != message[i])) {
            return std::nullopt;
        } else {
            value = message[i];
        }
    }
    // A template without a value slot is encoded with the value its operation implies.
    return value.value_or(pattern.action == Action::press ? fullVelocity : 0);
}

void Panel::operate(const std::string& name, Action action, int value, PanelEvents& out) {
    switch (action) {
    case Action::press:
        // MIDI lets a note-on with velocity 0 stand for note-off, so a press with value 0 is a
        // release.
        if (value == 0) {
            releaseControl(name, out);
        } else {
            pressControl(name, value, out);
        }
        break;
    case Action::release:
        releaseControl(name, out);
        break;
    case Action::set:
        changeValue(name, value, out);
        break;
    case Action::turn:
        if (auto current = state_.values.find(name); current != state_.values.end()) {
            // changeValue clamps the sum, so turning past an end stops there: 2 with a step of -3
            // becomes 0, and further steps down emit nothing.
            changeValue(name, current->second + turnStep(value), out);
        }
        break;
    }
}

void Panel::pressControl(const std::string& name, int value, PanelEvents& out) {
    // at() throws for an unknown name. Callers pass names taken from controls_ or from the
    // patterns, which the constructor fills from the same table.
    const Control& control = controls_.at(name);
    held_.insert(name);
    if (control.pad) {
        setPad(*control.pad, velocityColour(value), out);
        // Sent on every hit, even when the same velocity leaves the colour as it was and setPad
        // emits nothing.
        emit(out, {PanelEvent::PadHit{*control.pad, value}});
        return;
    }
    if (control.bankStep) {
        // The step wraps, so the last bank is followed by the first.
        showBank((state_.bank + 1) % PanelState::bankCount, out);
    }
    if (control.led) {
        // A latching control goes dark if it was lit, whatever the level, and lights if it was
        // dark.
        const bool on = control.latching ? state_.leds[*control.led] == 0 : true;
        setLed(*control.led, on ? lit : 0, out);
    }
}

void Panel::releaseControl(const std::string& name, PanelEvents& out) {
    const Control& control = controls_.at(name);
    held_.erase(name);
    if (control.pad) {
        // A pad goes dark whatever colour it had, including one brought back by restore.
        setPad(*control.pad, dark, out);
    } else if (control.led && !control.latching) {
        setLed(*control.led, 0, out);
    }
}

void Panel::changeValue(const std::string& name, int value, PanelEvents& out) {
    // The reference writes straight into the state. A name not yet there starts at 0, so setting
    // it to 0 emits nothing.
    int& current = state_.values[name];
    const int clamped = std::clamp(value, 0, PanelState::maxValue);
    if (current != clamped) {
        current = clamped;
        emit(out, {PanelEvent::Value{name, clamped}});
    }
}

void Panel::setLed(int id, int level, PanelEvents& out) {
    int& current = state_.leds[id];
    if (current != level) {
        current = level;
        emit(out, {PanelEvent::Led{id, level}});
    }
}

void Panel::setPad(int index, const Rgb& rgb, PanelEvents& out) {
    Rgb& current = state_.pads[static_cast<std::size_t>(index)];
    if (current != rgb) {
        current = rgb;
        emit(out, {PanelEvent::Pad{index, rgb}});
    }
}

void Panel::showBank(int bank, PanelEvents& out) {
    // Going from bank 0 to 1 emits two events, the first bank LED to 0 and then the second to lit;
    // LEDs that are already dark stay silent.
    state_.bank = bank;
    // The old bank goes dark before the new one lights, so the LEDs never show two banks.
    for (int i = 0; i < PanelState::bankCount; ++i) {
        if (i != bank) {
            setLed(bankLeds_[static_cast<std::size_t>(i)], 0, out);
        }
    }
    setLed(bankLeds_[static_cast<std::size_t>(bank)], lit, out);
}

} // namespace ostrel
