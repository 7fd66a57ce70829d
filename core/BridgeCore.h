#pragma once

#include "config/BridgeConfig.h"
#include "config/PortRole.h"
#include "core/Effect.h"
#include "core/LightPlan.h"
#include "core/Messages.h"
#include "core/MidiStreamParser.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The bridge's logic: a single-threaded state machine without I/O, threads or clock. Every input
// returns the ordered effects for the runtime to carry out and ends with the same `finish` step
// (light synchronisation, then the status object when it changed).
class BridgeCore {
public:
    // A Touch button whose action is still in progress.
    struct Held {
        std::string name;
        std::vector<Bytes> release; // frames that end the action, in order
        bool combo = false;         // pressed with the Touch's SHIFT, through its `shift` entry
        bool sends = false;         // pressed a Sample control (false for a bank action)

        bool operator==(const Held&) const = default;
    };

    // The bank walk in progress.
    struct Walk {
        enum class Phase { idle, pressed, waiting };

        int target = 0;
        int seq = 0;
        int presses = 0;
        Phase phase = Phase::idle;
        std::optional<int> bankAtPress;
        bool advance = false;

        bool operator==(const Walk&) const = default;
    };

    // Never fails: configuration problems end up in `setupNotes` or are skipped.
    BridgeCore(BridgeConfig config, bool lights);

    Effects handle(const TouchMessage& touch);
    Effects handle(const SampleEvent& sample);
    Effects handle(const CoreTimer& timer);
    Effects start();
    Effects stop();
    Effects touchConnected();
    Effects touchDisconnected();
    Effects statusEffects();
    Effects refreshLights(bool litOnly);
    // What the emulator has reported of its LEDs and pads, as the snapshot it sends on
    // connection: a core built from a reloaded configuration starts from it.
    SampleEvent::Hello samplePicture() const;

    // The Sample note a Touch pad note presses now; always 0..127 for a note 0..127.
    int padSampleNote(int touchNote) const;
    // The Sample control Q-Link knob `index` (0..3) drives now.
    std::optional<std::string> knobTarget(int index) const;
    // The bank index 0..7 the Sample shows, absent while no bank LED is lit.
    std::optional<int> currentBank() const;
    // The light rules as resolved against the configuration.
    const LightPlan& lights() const { return lightPlan; }
    const std::optional<Walk>& currentWalk() const { return walk; }

private:
    BridgeConfig config;
    bool lightsEnabled = false;

public:
    // Lines about the spare-button assignment, for the runtime to log after construction.
    std::vector<std::string> setupNotes;

private:
    TouchProfile profile;
    Mapping mapping;
    ControlsTable controls;
    std::map<int, int> padIndexByNote;
    // Control keys are 64-bit: a spare's channel is not capped, and channel * 256 must not wrap.
    std::map<std::int64_t, std::string> noteNames; // control key -> button name
    std::map<std::int64_t, std::string> ccNames;   // control key -> controller name
    std::map<std::string, MappingEntryRef, std::less<>> actions;
    std::map<std::string, int, std::less<>> ledOf;
    std::vector<int> bankLedIds;
    std::map<PortRole, MidiStreamParser> parsers;
    // The messages of the packet being handled; kept so that its storage serves every packet.
    std::vector<RawMessage> packetMessages;
    bool connected = false;
    bool fullLevel = false;
    bool qlinkAlternate = false;
    bool touchShift = false;
    bool sampleShift = false;
    // The ports each button is down on, one bit per PortRole. A button keeps its entry once
    // pressed, so pressing it again stores nothing new.
    std::map<std::string, std::bitset<std::size(allPortRoles)>, std::less<>> buttonDown;
    std::vector<Held> held;
    // The Sample note each held pad pressed, by Touch note (a data byte, so 0..127).
    std::array<std::optional<std::uint8_t>, 128> heldPads{};
    std::array<bool, 4> qTouched{};
    std::array<int, 4> knobValue{};
    std::set<int> loggedUnknown;
    std::map<int, int> sampleLeds;
    std::map<int, std::vector<int>> samplePads;
    // Flat tables, absent where nothing was sent, as every input compares all of them.
    std::vector<std::optional<int>> sentLeds;                // by position in `lightPlan.leds`
    std::vector<std::optional<std::array<int, 3>>> sentPads; // by emulator pad index
    std::optional<Walk> walk;
    int walkSeq = 0;
    std::string lastStatus;

    // Derived from the tables above at construction.
    std::array<MappingEntryRef, 4> knobEntries; // the mapping's entries of Q1..Q4, if any
    LightPlan lightPlan;
    // The desired LED levels, by position in `lightPlan.leds`; kept to be reused by every sync.
    std::vector<int> ledLevels;

    // The colour of a pad the emulator has not reported, and of every pad once stopped.
    static constexpr std::array<int, 3> black{0, 0, 0};

    // The Sample control the bank walk steps with.
    static constexpr std::string_view padBankControl = "PAD BANK";

    // Construction and dispatch (BridgeCore.cpp).
    void buildTables();
    void assignSpares();
    void dispatch(PortRole role, const RawMessage& m, Effects& out);
    void logUnknown(PortRole role, const RawMessage& m, std::string_view reason, Effects& out);
    void buttonStateUpdate(const std::string& name, bool down, PortRole role, const RawMessage& m,
                           Effects& out);
    void turnControl(const std::string& name, PortRole role, const RawMessage& m, Effects& out);

    // Pads (Pads.cpp).
    void padOn(int note, int velocity, Effects& out);
    void padOff(int note, Effects& out);
    void padPressure(int note, int pressure, Effects& out);

    // Q-Link knobs (Knobs.cpp).
    void knob(int index, const std::string& name, int value, PortRole role, const RawMessage& m,
              Effects& out);
    void knobTouch(int index, bool down, Effects& out);
    Effect knobObject(int index) const;

    // Buttons, macros and SHIFT (Buttons.cpp).
    void edge(const std::string& name, bool down, PortRole role, const RawMessage& m, Effects& out);
    void press(const std::string& name, const MappingEntry& entry, Effects& out);
    void release(std::string_view name, Effects& out);
    void shiftEdge(bool down, const MappingEntry& entry, Effects& out);
    std::string shiftControl() const;
    void restoreSampleShiftIfNeeded(Effects& out);
    void releaseSampleShift(Effects& out);

    // Bank walk (BankWalk.cpp).
    void startWalk(int target, Effects& out);
    void walkStep(Effects& out);
    void endWalk(Effects& out);
    void walkFeedback(Effects& out);

    // Lights (Lights.cpp).
    void desiredLeds(std::vector<int>& levels) const;
    void syncLights(Effects& out);
    void forgetSentLeds();
    void forgetSentPads();
    static std::optional<Effect> ledMessage(LedKey key, int level);

    // Emulator events, status and lifecycle (SampleEvents.cpp).
    Effects finish(Effects effects);
    UiObject statusObject() const;
    Effects releaseAll();
};

} // namespace ostrel
