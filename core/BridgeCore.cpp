/*
 * Builds the lookup tables from the configuration and routes incoming Touch messages to the pad,
 * knob, button and controller handlers. The constructor fills the tables once; after that,
 * `handle` parses a packet, `dispatch` classifies each message by kind, channel and port, and the
 * handlers append to one effect list that `finish` completes. Names found by channel and number
 * link a raw message to its action. Messages that match nothing are logged once and dropped.
 */
#include "core/BridgeCore.h"

#include "core/QLink.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace ostrel {

namespace {

constexpr int padChannel = 9; // MIDI channel 10

// Numbers below 256 cannot collide across channels: channel 9, number 36 gives 9 * 256 + 36 =
// 2340. The channel is widened before the multiplication so that a large one does not overflow.
std::int64_t controlKey(int channel, int number) {
    return std::int64_t{channel} * 256 + number;
}

// "PAD 1" .. "PAD 16" -> 0..15; anything else is not one of the sixteen pads.
std::optional<int> padIndexFromName(std::string_view name) {
    // "PAD 7" gives 6, while "PAD BANK" fails the digit test and "PAD 17" the range test.
    constexpr std::string_view prefix = "PAD ";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // `from_chars` reports a number too large for int as an error, so a long digit string is
    // rejected and does not wrap.
    if (error != std::errc() || end != digits.data() + digits.size() || n < 1 || n > 16) {
        return std::nullopt;
    }
    return n - 1;
}

} // namespace

BridgeCore::BridgeCore(BridgeConfig config, bool lights)
    : config(std::move(config)), lightsEnabled(lights) {
    // The parameter `config` has been moved from and hides the member, so the copies must be read
    // through `this->config`.
    profile = this->config.profile;
    mapping = this->config.mapping;
    controls = this->config.controls;
    for (PortRole role : allPortRoles) {
        parsers[role] = MidiStreamParser();
    }
    buildTables();
}

// The order matters: `assignSpares` checks `noteNames` for clashes and adds to `actions` and
// `ledOf`, and the light plan is built from those last two, so it has to come after.
void BridgeCore::buildTables() {
    for (const TouchControl& control : profile.controls) {
        switch (control.kind) {
        case ControlKind::pad:
            if (auto index = padIndexFromName(control.name)) {
                padIndexByNote[control.id] = *index;
            }
            break;
        case ControlKind::cc:
            ccNames[controlKey(control.channel, control.id)] = control.name;
            break;
        case ControlKind::note:
            noteNames[controlKey(control.channel, control.id)] = control.name;
            if (control.led) {
                ledOf[control.name] = *control.led;
            }
            break;
        }
    }

    // The wheel table is copied second, so its entry replaces a button entry of the same name.
    for (const auto* table : {&mapping.buttons, &mapping.wheel}) {
        for (const auto& [name, entry] : *table) {
            actions[name] = entry;
        }
    }

    assignSpares();

    bankLedIds = controls.bankLedIds();

    // A knob without an entry in the mapping keeps its empty reference.
    for (std::size_t i = 0; i < knobEntries.size(); ++i) {
        if (auto it = mapping.knobs.find(qlinkName(static_cast<int>(i)));
            it != mapping.knobs.end()) {
            knobEntries[i] = it->second;
        }
    }
    lightPlan = LightPlan::build(mapping, controls, profile.bankLedPorts, actions, ledOf);
    // The sent-LED table goes by position in the light plan, so it is reset only once the plan
    // exists.
    forgetSentLeds();
    forgetSentPads();
}

// Gives each spare button a name, an LED and, where possible, an action. A spare whose own name is
// in the button mapping keeps that name and its action; the others take the next usable control
// from `spareOrder`. Sorting by id makes the result independent of the profile's order, except
// between spares with equal ids.
void BridgeCore::assignSpares() {
    std::vector<SpareButton> spares = profile.spares;
    std::stable_sort(spares.begin(), spares.end(),
                     [](const SpareButton& a, const SpareButton& b) { return a.id < b.id; });

    // Shared by all spares and only moved forward, so each position in `spareOrder` is handed out
    // at most once.
    auto cursor = mapping.spareOrder.begin();
    int k = 0;
    for (const SpareButton& spare : spares) {
        // Ignored spares are counted too: if the first of three clashes, the second can still
        // become "SPARE 2".
        ++k;
        const std::int64_t key = controlKey(spare.channel, spare.id);
        const std::string id = std::to_string(spare.id);
        // Also catches two spares on the same channel and note, as the first one has been entered
        // in `noteNames` by then.
        if (auto existing = noteNames.find(key); existing != noteNames.end()) {
            setupNotes.push_back("spare note " + id + " is already " + existing->second +
                                 "; ignored");
            continue;
        }

        std::string name;
        if (spare.name && mapping.buttons.contains(*spare.name)) {
            name = *spare.name;
        } else {
            name = "SPARE " + std::to_string(k);
            // Controls absent from the controls table are passed over. With the order A, B, C and
            // no B in the table, two spares get A and C.
            cursor = std::find_if(cursor, mapping.spareOrder.end(), [&](const std::string& c) {
                return controls.controls.contains(c);
            });
            if (cursor != mapping.spareOrder.end()) {
                auto entry = std::make_shared<MappingEntry>();
                entry->send = *cursor;
                actions[name] = std::move(entry);
                setupNotes.push_back("spare note " + id + " -> " + *cursor);
                ++cursor;
            } else {
                setupNotes.push_back("spare note " + id +
                                     " has no mapping left (spares.order exhausted)");
            }
        }
        // Entered even when no mapping was left, so that `dispatch` knows the button and `edge`
        // can report it as unmapped by name.
        noteNames[key] = name;
        // Without an LED of its own, the spare's note number serves as its LED number.
        ledOf[name] = spare.led.value_or(spare.id);
    }
}

// Each port has its own parser, so bytes from one port never continue a message from another.
// `finish` runs once per packet, after all its messages have been dispatched.
Effects BridgeCore::handle(const TouchMessage& touch) {
    // A port that was never seen gets a fresh parser.
    packetMessages.clear();
    parsers[touch.role].feed(touch.bytes, packetMessages);

    Effects out;
    for (const RawMessage& m : packetMessages) {
        dispatch(touch.role, m, out);
    }
    return finish(std::move(out));
}

void BridgeCore::dispatch(PortRole role, const RawMessage& m, Effects& out) {
    // A pad note counts only on the Public port; the same note on another port is treated as
    // unknown.
    const bool isPadNote =
        m.channel() == padChannel && role == PortRole::Public && padIndexByNote.contains(m.d1);
    switch (m.kind()) {
    case 0x80:
    case 0x90: {
        // MIDI allows a Note On with velocity 0 to stand for a Note Off.
        const bool down = m.kind() == 0x90 && m.d2 > 0;
        // Channel 10 notes end in this branch and never reach the `noteNames` lookup. Releases of
        // unknown notes are dropped silently.
        if (m.channel() == padChannel) {
            if (isPadNote) {
                if (down) {
                    padOn(m.d1, m.d2, out);
                } else {
                    padOff(m.d1, out);
                }
            } else if (down) {
                logUnknown(role, m, "not a pad note on this port", out);
            }
            return;
        }
        auto name = noteNames.find(controlKey(m.channel(), m.d1));
        if (name != noteNames.end()) {
            buttonStateUpdate(name->second, down, role, m, out);
        } else if (down) {
            logUnknown(role, m, "unknown Touch control", out);
        }
        return;
    }
    case 0xA0:
        if (isPadNote) {
            padPressure(m.d1, m.d2, out);
        } else {
            logUnknown(role, m, "unknown Touch message", out);
        }
        return;
    case 0xB0: {
        auto name = ccNames.find(controlKey(m.channel(), m.d1));
        if (name == ccNames.end()) {
            // Knobs go to `knob`, which has state of its own; other named controllers are passed
            // on by `turnControl`.
            logUnknown(role, m, "unknown Touch control", out);
        } else if (auto index = qlinkIndex(name->second)) {
            knob(*index, name->second, m.d2, role, m, out);
        } else {
            turnControl(name->second, role, m, out);
        }
        return;
    }
    default:
        logUnknown(role, m, "unknown Touch message", out);
        return;
    }
}

// Merges the ports of a button into one state and passes on only its changes. Down on port A, down
// on B, up on A, up on B gives `edge` a press at the first message and a release at the last.
void BridgeCore::buttonStateUpdate(const std::string& name, bool down, PortRole role,
                                   const RawMessage& m, Effects& out) {
    auto it = buttonDown.find(name);
    if (it == buttonDown.end()) {
        if (!down) {
            return; // up on every port already
        }
        it = buttonDown.emplace(name, 0).first;
    }
    auto& ports = it->second;
    const bool wasDown = ports.any();
    // The port's enum value is its bit position, so `PortRole` values must stay below the size of
    // `allPortRoles`; `set` throws beyond that.
    ports.set(static_cast<std::size_t>(role), down);
    const bool isDown = ports.any();
    // A button reporting on both ports presses at its first port and releases at its last.
    if (wasDown != isDown) {
        edge(name, isDown, role, m, out);
    }
}

void BridgeCore::turnControl(const std::string& name, PortRole role, const RawMessage& m,
                             Effects& out) {
    MappingEntryRef entry;
    if (auto it = actions.find(name); it != actions.end()) {
        entry = it->second;
    } else if (auto wheel = mapping.wheel.find(name); wheel != mapping.wheel.end()) {
        entry = wheel->second;
    }
    // The value goes through as the Touch sent it, so relative encoder steps reach the
    // emulator unchanged.
    if (entry && entry->send) {
        // A control without a turn frame falls through to the log, just like one without a
        // mapping.
        if (auto frame = controls.turn(*entry->send, m.d2)) {
            out.push_back(Effect::toSample(std::move(*frame)));
            return;
        }
    }
    logUnknown(role, m, "unmapped Touch control " + name, out);
}

void BridgeCore::logUnknown(PortRole role, const RawMessage& m, std::string_view reason,
                            Effects& out) {
    // The value byte, port and reason are left out of the key, so a turning unknown controller
    // gives one line, not one per step. Status 0xB0 with data 16 gives 176 * 256 + 16 = 45072.
    const int key = m.status * 256 + m.d1;
    if (!loggedUnknown.insert(key).second) {
        return;
    }
    out.push_back(Effect::log("dropped (" + std::string(reason) + "): " + std::string(label(role)) +
                              " " + hexString(m.bytes()) + "; logged once per status/data1"));
}

} // namespace ostrel
