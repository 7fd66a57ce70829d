#pragma once

#include "config/BridgeConfig.h"
#include "core/BridgeCore.h"
#include "core/Effect.h"
#include "core/RecyclingAllocator.h"
#include "session/ReplayScript.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// The bridge's rules around its core, without a thread, socket, clock or file: the Touch coming
// and going and the light refreshes that follow it, the socket's connection state, a reload of
// the configuration that waits for a bank walk and swaps the core between two inputs, and the
// core's delayed effects, of which a timer a replaced core asked for is dropped. Every input
// answers what its driver is to do: leaf effects to carry out, timers to arm and hand back when
// they fire, the connection state, and, while recording, what a capture writes down. The runner
// drives it in real time; the replay tool and the tests drive it on a virtual clock.
class BridgeSession {
public:
    struct State {
        bool touchConnected = false;
        bool socketConnected = false;
        bool operator==(const State&) const = default;
    };

    // A Touch that appears is brought up this long after, once its ports have settled.
    static constexpr std::chrono::milliseconds touchUpDelay{400};
    // Full light refreshes after the Touch comes up, counted from its start-up.
    static constexpr std::chrono::milliseconds refreshDelays[] = {std::chrono::milliseconds(700),
                                                                  std::chrono::milliseconds(1500)};
    // Then a refresh of the lit lights, for as long as the Touch stays.
    static constexpr std::chrono::milliseconds litRefreshPeriod{8000};
    // How often a reload that waits for a bank walk looks again. A walk ends within a few
    // seconds, by its own time-out at the latest.
    static constexpr std::chrono::milliseconds walkRecheck{100};
    // Logged once a reloaded configuration is in force.
    static constexpr const char* mappingReloaded = "Mapping reloaded";

    // A timer the driver arms and hands back to timerFired() once `delay` has passed. Timers of
    // one appearance of the Touch carry its generation and do nothing once it has gone, come back
    // or the session stopped.
    struct Timer {
        enum class Kind { touchUp, refresh, litRefresh, reloadCheck, delayed };
        Kind kind = Kind::touchUp;
        std::chrono::milliseconds delay{0};
        // The Touch's appearance (touchUp, refresh, litRefresh) or the core that asked (delayed).
        std::uint64_t generation = 0;
        // A delayed effect: what the core asked to carry out (nothing for the session's own
        // timers), and its number for the capture.
        Effect effect = Effect::batch({});
        std::uint64_t delayNumber = 0;
    };
    // A leaf effect to carry out: toSample, toTouch, ui, log or touchStartup. `fromInput` tells
    // one the input answered directly from one a timer the core handed back at once answered.
    struct Leaf {
        Effect effect;
        bool fromInput = false;
    };
    using Step = std::variant<Leaf, Timer, State>;

    // What a capture writes down: an input as its script line, a delayed effect scheduled or
    // fired (a replay runs these on its own clock), and the configuration reloaded.
    struct DelayScheduled {
        std::uint64_t number = 0;
        std::int64_t ms = 0;
    };
    struct DelayFired {
        std::uint64_t number = 0;
    };
    struct Reloaded {};
    using CaptureEvent = std::variant<ReplayCommand, DelayScheduled, DelayFired, Reloaded>;

    struct Work {
        std::vector<Step, RecyclingAllocator<Step>> steps; // in order
        std::vector<CaptureEvent> capture;                 // in order; only while recording
        // The configuration's files are to be read now and handed to reload().
        bool loadConfiguration = false;
    };

    // `recording`: the answers carry what a capture writes down.
    BridgeSession(BridgeConfig config, bool lights, bool recording = false);

    // "warning: …" for each of the configuration's warnings, then "note: …" for each of the
    // core's set-up notes.
    const std::vector<std::string>& setupLog() const { return setupLog_; }

    // `touchInputs`: the Touch's input ports found at start; none means it is waited for.
    Work start(int touchInputs);
    Work stop();
    Work touchPacket(const TouchMessage& message);
    Work emulatorEvent(const SampleEvent& event);
    Work touchGone();
    Work touchBack(int touchInputs);
    Work socketUp();
    Work socketDown();
    Work timerFired(const Timer& timer);
    // A configuration file changed: it is read once no bank walk is under way.
    Work reloadAsked();
    // The files read after reloadAsked() asked for them. They are read off the session's thread,
    // so a walk may have begun meanwhile: then the configuration is held until it ends. One that
    // comes after stop() is dropped.
    Work reload(BridgeConfig config);

    // One input of a script, as the replay tool plays it: the core input it names and nothing
    // of the rules around it (a capture holds their outcome as lines of its own).
    Work perform(const ReplayCommand& command);
    // Carries out effects a caller had from the core directly (the core's own tests).
    Work carryOut(const Effects& effects);

    BridgeCore& core() { return *core_; }
    const State& state() const { return state_; }

private:
    void buildCore(BridgeConfig config);
    // The core's answer to the command, written down first while recording.
    void apply(const ReplayCommand& command, Work& work);
    void walk(const Effects& effects, bool fromInput, Work& work);
    void walk(const Effect& effect, bool fromInput, Work& work);
    void setState(State state, Work& work);
    void log(std::string text, Work& work);
    // The Touch is there: brought up once its ports have settled.
    void touchArrived(std::string_view how, int touchInputs, Work& work);
    void arm(Timer::Kind kind, std::chrono::milliseconds delay, Work& work);
    void adopt(BridgeConfig config, Work& work);
    // Reads the files, or adopts those held, once no walk is under way; looks again every
    // walkRecheck while one is.
    Work reloadWhenNoWalk();

    const bool lights_;
    const bool recording_;
    std::optional<BridgeCore> core_;
    // A configuration read while a walk was under way, adopted once it has ended.
    std::optional<BridgeConfig> heldConfig_;
    // One look again is armed at a time, however often a reload is asked during a walk.
    bool reloadCheckArmed_ = false;
    std::vector<std::string> setupLog_;
    bool started_ = false;
    State state_;
    std::uint64_t touchGeneration_ = 0;
    // Counts the cores built (a reload builds one); a delayed effect carries the count of the
    // core that asked for it while it runs.
    std::uint64_t coreGeneration_ = 0;
    std::optional<std::uint64_t> delayedFromCore_;
    std::uint64_t delaysScheduled_ = 0;
};

} // namespace ostrel
