#pragma once

#include "config/Bytes.h"
#include "config/PortRole.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// One MIDI channel message (status 0x80..0xEF).
struct RawMessage {
    std::uint8_t status = 0;
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0; // 0 for messages with a single data byte

    std::uint8_t kind() const { return status & 0xF0; }
    int channel() const { return status & 0x0F; }
    // As sent on the wire: program change and channel pressure carry one data byte.
    Bytes bytes() const {
        if (status >= 0xC0 && status <= 0xDF) {
            return {status, d1};
        }
        return {status, d1, d2};
    }

    bool operator==(const RawMessage&) const = default;
};

// The kinds of channel message the Touch sends, as RawMessage::kind() gives them.
namespace midiKind {
inline constexpr std::uint8_t noteOff = 0x80;
inline constexpr std::uint8_t noteOn = 0x90;
inline constexpr std::uint8_t polyPressure = 0xA0;
inline constexpr std::uint8_t controlChange = 0xB0;
} // namespace midiKind

// One packet from a Touch port: any number of messages, a fragment of one, or SysEx.
struct TouchMessage {
    PortRole role = PortRole::Public;
    Bytes bytes;

    bool operator==(const TouchMessage&) const = default;
};

// What the emulator reports about its panel.
struct SampleEvent {
    struct Led { // a panel LED changed; v = 0 is off
        int id = 0;
        int v = 0;
        bool operator==(const Led&) const = default;
    };
    struct Pad { // a pad changed colour
        int i = 0;
        std::vector<int> rgb;
        bool operator==(const Pad&) const = default;
    };
    struct Hello { // full snapshot on (re)connection
        std::map<int, int> leds;
        std::map<int, std::vector<int>> pads;
        bool vm = false;
        bool operator==(const Hello&) const = default;
    };
    struct Vm { // the emulated panel UART was attached or detached
        bool connected = false;
        bool operator==(const Vm&) const = default;
    };

    std::variant<Led, Pad, Hello, Vm> value;

    bool operator==(const SampleEvent&) const = default;
};

// A token the core schedules for itself; every case carries the bank-walk sequence number that
// was current when it was scheduled, so stale timers can be recognised and dropped.
struct CoreTimer {
    enum class Kind { walkStart, walkRelease, walkTimeout };

    Kind kind = Kind::walkStart;
    int walkSeq = 0;

    static CoreTimer walkStart(int seq) { return {Kind::walkStart, seq}; }
    static CoreTimer walkRelease(int seq) { return {Kind::walkRelease, seq}; }
    static CoreTimer walkTimeout(int seq) { return {Kind::walkTimeout, seq}; }

    // "walkStart", "walkRelease" or "walkTimeout".
    std::string_view name() const {
        switch (kind) {
        case Kind::walkStart:
            return "walkStart";
        case Kind::walkRelease:
            return "walkRelease";
        case Kind::walkTimeout:
            return "walkTimeout";
        }
        return "";
    }

    bool operator==(const CoreTimer&) const = default;
};

} // namespace ostrel
