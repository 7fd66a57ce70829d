#pragma once

#include "config/BridgeConfig.h"
#include "core/BridgeCore.h"
#include "session/BridgeSession.h"
#include "session/VirtualExecutor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing_support {

// Button notes (MIDI channel 1) and LEDs of the test profile; a button's LED is its note.
namespace note {
constexpr int shift = 1, play = 2, rec = 3, stop = 4, bankA = 5, bankB = 6, fullLevel = 7,
              qlinkBank = 8, macro = 9, erase = 10, unmapped = 11, q1Touch = 12, q2Touch = 13,
              q3Touch = 14, q4Touch = 15, bankC = 16, nothing = 17, broken = 18;
}
// Controllers (channel 1).
namespace cc {
constexpr int q1 = 16, q2 = 17, q3 = 18, q4 = 19, q5 = 20, wheel = 100, slider = 21;
}
// Touch pad notes are 36..51 (PAD 1..16, channel 10); the Sample's PAD n has id 59 + n.
constexpr int firstPadNote = 36;
// The emulator's bank LEDs A..H.
constexpr int firstBankLed = 201;

// A small but complete configuration that every core test starts from (see CoreHarness.cpp for
// the names and numbers). Frames read 90 id 7F (press), 80 id 00 (release), B0 id v (set) and
// B1 id v (turn), so summaries show which control moved.
BridgeConfig testConfig();

MappingEntryRef sends(std::string control, MappingEntryRef shift = nullptr);
MappingEntryRef bridgeAction(std::string action, std::optional<int> bank = std::nullopt);
MappingEntryRef macro(std::vector<std::string> controls);
SampleControl sampleControl(std::string name, int id, std::optional<int> led = std::nullopt);
// On the Public port.
TouchControl touchControl(std::string name, ControlKind kind, int channel, int id,
                          std::optional<int> led = std::nullopt);

// A core driven through a session on the virtual executor; every leaf effect is recorded with its
// time.
class CoreHarness {
public:
    explicit CoreHarness(BridgeConfig config = testConfig(), bool lights = false);

    void run(const Effects& effects) { executor.run(session.carryOut(effects)); }
    void touch(PortRole role, Bytes bytes) {
        run(core.handle(TouchMessage{role, std::move(bytes)}));
    }
    // A note on channel 1 (the test profile's buttons), on the Public port unless told.
    void down(int note, PortRole role = PortRole::Public) {
        touch(role, {0x90, std::uint8_t(note), 0x7F});
    }
    void up(int note, PortRole role = PortRole::Public) {
        touch(role, {0x80, std::uint8_t(note), 0x00});
    }
    void sample(SampleEvent::Led led) { run(core.handle(SampleEvent{led})); }
    void advance(std::int64_t ms) { executor.advance(ms); }

    // Summaries recorded since the last take, optionally only those starting with `kind`.
    std::vector<std::string> take(std::string_view kind = "");
    // The same with the virtual time in front: "30 toSample 80 06 00".
    std::vector<std::string> takeTimed(std::string_view kind = "");

    BridgeSession session;
    BridgeCore& core;
    VirtualExecutor executor;

private:
    struct Line {
        std::int64_t ms;
        std::string text;
    };
    std::vector<Line> lines_;
};

} // namespace ostrel::testing_support
