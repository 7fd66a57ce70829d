/*
 * Stands between the bridge's inputs and the core. A call feeds its input to the core and returns
 * a Work: the ordered steps the caller must carry out (effects, log lines, state changes, timers
 * to arm) and, while recording, the entries for the capture. Nothing here sleeps or sends; the
 * caller runs the timers and brings them back through timerFired(). Two generation counts mark
 * what is out of date, one for the Touch's comings and goings and one for the core, which a reload
 * replaces.
 */
#include "session/BridgeSession.h"

#include <type_traits>

namespace ostrel {

BridgeSession::BridgeSession(BridgeConfig config, bool lights, bool recording)
    : lights_(lights), recording_(recording) {
    buildCore(std::move(config));
}

void BridgeSession::buildCore(BridgeConfig config) {
    setupLog_.clear();
    // The warnings are copied out before the configuration is moved into the core.
    for (const std::string& warning : config.warnings) {
        setupLog_.push_back("warning: " + warning);
    }
    core_.emplace(std::move(config), lights_);
    // Delayed effects carry this number, so those of a replaced core can be told from those of the
    // current one.
    ++coreGeneration_;
    for (const std::string& note : core_->setupNotes) {
        setupLog_.push_back("note: " + note);
    }
}

BridgeSession::Work BridgeSession::start(int touchInputs) {
    Work work;
    started_ = true;
    apply({ReplayCommand::Start{}}, work);
    if (touchInputs < 1) {
        log("MPC Touch not found; waiting for it to appear", work);
        return work;
    }
    touchArrived("connected", touchInputs, work);
    return work;
}

BridgeSession::Work BridgeSession::stop() {
    Work work;
    started_ = false;
    // Retires the connect and refresh timers still pending, which carry the older number.
    ++touchGeneration_;
    apply({ReplayCommand::Stop{}}, work);
    return work;
}

BridgeSession::Work BridgeSession::touchPacket(const TouchMessage& message) {
    Work work;
    // Outside start() and stop() a packet reaches neither the core nor the capture. Emulator
    // events have no such check and are handled in both states.
    if (started_) {
        apply({message}, work);
    }
    return work;
}

BridgeSession::Work BridgeSession::emulatorEvent(const SampleEvent& event) {
    Work work;
    apply({event}, work);
    return work;
}

BridgeSession::Work BridgeSession::touchGone() {
    Work work;
    if (!started_) {
        return work;
    }
    log("MPC Touch MIDI disconnected", work);
    ++touchGeneration_;
    setState({false, state_.socketConnected}, work);
    apply({ReplayCommand::Disconnect{}}, work);
    return work;
}

BridgeSession::Work BridgeSession::touchBack(int touchInputs) {
    Work work;
    if (!started_) {
        return work;
    }
    touchArrived("(re)connected", touchInputs, work);
    return work;
}

BridgeSession::Work BridgeSession::socketUp() {
    Work work;
    setState({state_.touchConnected, true}, work);
    // Runs after the state step, so the caller learns that the socket is up before it meets the
    // status effects.
    apply({ReplayCommand::Status{}}, work);
    return work;
}

BridgeSession::Work BridgeSession::socketDown() {
    Work work;
    setState({state_.touchConnected, false}, work);
    return work;
}

void BridgeSession::touchArrived(std::string_view how, int touchInputs, Work& work) {
    log("MPC Touch MIDI " + std::string(how) + " (" + std::to_string(touchInputs) +
            " input port(s))",
        work);
    setState({true, state_.socketConnected}, work);
    // Raised before arming, so the new timer carries the new number. If the Touch arrives twice in
    // quick succession, as generations 4 and 5, the timer of 4 is ignored and the core is told of
    // one connection.
    ++touchGeneration_;
    arm(Timer::Kind::touchUp, touchUpDelay, work);
}

void BridgeSession::arm(Timer::Kind kind, std::chrono::milliseconds delay, Work& work) {
    work.steps.emplace_back(Timer{kind, delay, touchGeneration_});
}

BridgeSession::Work BridgeSession::timerFired(const Timer& timer) {
    Work work;
    switch (timer.kind) {
    case Timer::Kind::delayed:
        // Not tied to the Touch's generation: the core's own timers (bank walk, macros)
        // recognise their stale runs themselves. They are tied to the core, though: a core
        // that a reload put in place numbers its runs afresh.
        if (recording_) {
            // Noted ahead of the effect's own entries, so delays it schedules in turn follow its
            // firing in the capture.
            work.capture.emplace_back(DelayFired{timer.delayNumber});
        }
        // Set for this walk only; it lets the walk see which core a nested timer effect came from.
        delayedFromCore_ = timer.generation;
        walk(timer.effect, false, work);
        delayedFromCore_.reset();
        return work;
    case Timer::Kind::reloadCheck:
        // Cleared first, since the call below may find the walk still running and must be able to
        // arm the next check.
        reloadCheckArmed_ = false;
        return reloadWhenNoWalk();
    case Timer::Kind::touchUp:
    case Timer::Kind::refresh:
    case Timer::Kind::litRefresh:
        break;
    }
    // A stopped session or a Touch that has since left or come back makes the timer stale. It then
    // does nothing and arms nothing, which also ends the chain of lit refreshes.
    if (!started_ || timer.generation != touchGeneration_) {
        return work;
    }
    if (timer.kind == Timer::Kind::touchUp) {
        apply({ReplayCommand::Connect{}}, work);
        // All the delays count from the same moment, the connect, not from one another.
        for (auto delay : refreshDelays) {
            arm(Timer::Kind::refresh, delay, work);
        }
        arm(Timer::Kind::litRefresh, litRefreshPeriod, work);
    } else if (timer.kind == Timer::Kind::refresh) {
        apply({ReplayCommand::Refresh{false}}, work);
    } else {
        apply({ReplayCommand::Refresh{true}}, work);
        arm(Timer::Kind::litRefresh, litRefreshPeriod, work);
    }
    return work;
}

BridgeSession::Work BridgeSession::reloadAsked() {
    // The files changed again: what was read before is out of date.
    heldConfig_.reset();
    return reloadWhenNoWalk();
}

BridgeSession::Work BridgeSession::reloadWhenNoWalk() {
    Work work;
    if (!started_) {
        return work;
    }
    // A bank walk presses PAD BANK until the emulator shows the bank asked for; the new
    // configuration waits for it rather than cut it short.
    if (core_->currentWalk()) {
        // One check is pending at a time, however often a reload is asked for during the walk.
        if (!reloadCheckArmed_) {
            reloadCheckArmed_ = true;
            arm(Timer::Kind::reloadCheck, walkRecheck, work);
        }
        return work;
    }
    // A configuration that was already read is used as it is; otherwise the caller is asked to
    // load one and pass it to reload().
    if (heldConfig_) {
        BridgeConfig config = std::move(*heldConfig_);
        heldConfig_.reset();
        return reload(std::move(config));
    }
    work.loadConfiguration = true;
    return work;
}

BridgeSession::Work BridgeSession::reload(BridgeConfig config) {
    Work work;
    if (!started_) {
        return work;
    }
    // A walk may have begun while the files were being read, so the configuration is held until it
    // ends.
    if (core_->currentWalk()) {
        heldConfig_ = std::move(config);
        return reloadWhenNoWalk();
    }
    adopt(std::move(config), work);
    if (recording_) {
        // adopt() calls the core directly and not through apply(), so its disconnect and connect
        // are not captured as inputs; this one entry stands for the reload.
        work.capture.emplace_back(Reloaded{});
    }
    log(mappingReloaded, work);
    return work;
}

void BridgeSession::adopt(BridgeConfig config, Work& work) {
    // Taken from the old core before it is replaced, and given to the new one below so that it
    // starts with the emulator's lights as they are.
    const SampleEvent picture{core_->samplePicture()};
    // What is held was pressed through the old mapping and is released through it, as when the
    // Touch goes away; the new core then meets the Touch as if it had just come (back).
    walk(core_->touchDisconnected(), false, work);
    buildCore(std::move(config));
    for (const std::string& line : setupLog_) {
        log(line, work);
    }
    walk(core_->handle(picture), false, work);
    if (state_.touchConnected) {
        walk(core_->touchConnected(), false, work);
    }
}

BridgeSession::Work BridgeSession::perform(const ReplayCommand& command) {
    Work work;
    apply(command, work);
    return work;
}

BridgeSession::Work BridgeSession::carryOut(const Effects& effects) {
    Work work;
    // Effects handed in from outside are marked as coming from an input, like those apply()
    // obtains.
    walk(effects, true, work);
    return work;
}

void BridgeSession::apply(const ReplayCommand& command, Work& work) {
    // Built only while recording: a Touch packet is on the player's path.
    if (recording_) {
        work.capture.emplace_back(command);
    }
    struct Input {
        BridgeCore& core;

        Effects operator()(const TouchMessage& touch) { return core.handle(touch); }
        Effects operator()(const SampleEvent& sample) { return core.handle(sample); }
        Effects operator()(const CoreTimer& timer) { return core.handle(timer); }
        Effects operator()(ReplayCommand::Start) { return core.start(); }
        Effects operator()(ReplayCommand::Stop) { return core.stop(); }
        Effects operator()(ReplayCommand::Connect) { return core.touchConnected(); }
        Effects operator()(ReplayCommand::Disconnect) { return core.touchDisconnected(); }
        Effects operator()(ReplayCommand::Status) { return core.statusEffects(); }
        Effects operator()(ReplayCommand::Refresh refresh) {
            return core.refreshLights(refresh.litOnly);
        }
        // The clock is the driver's.
        Effects operator()(ReplayCommand::Advance) { return {}; }
    };
    // The capture entry above comes before those this walk adds, so an input precedes the delays
    // it schedules.
    walk(std::visit(Input{*core_}, command.value), true, work);
}

void BridgeSession::walk(const Effects& effects, bool fromInput, Work& work) {
    for (const Effect& effect : effects) {
        walk(effect, fromInput, work);
    }
}

void BridgeSession::walk(const Effect& effect, bool fromInput, Work& work) {
    std::visit(
        [&](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Case, Effect::Batch>) {
                walk(e.effects, fromInput, work);
            } else if constexpr (std::is_same_v<Case, Effect::After>) {
                // Counted even when not recording and not reset by a reload, so a number names one
                // delay for the whole session and pairs its scheduling with its firing.
                const std::uint64_t number = delaysScheduled_++;
                if (recording_) {
                    work.capture.emplace_back(DelayScheduled{number, e.ms});
                }
                // The effect is stored whole and walked when the timer fires. If it was armed
                // under core 2 and a reload has made core 3, its frames still go out but a core
                // timer inside it is skipped.
                work.steps.emplace_back(Timer{Timer::Kind::delayed, std::chrono::milliseconds(e.ms),
                                              coreGeneration_, e.effect, number});
            } else if constexpr (std::is_same_v<Case, Effect::Timer>) {
                // A delayed effect's frames still go out after a reload (a macro's release
                // must), but a timer of the core it replaced would be read as one of its own.
                if (!delayedFromCore_ || *delayedFromCore_ == coreGeneration_) {
                    // Handled on the spot, so the resulting steps land where the timer effect
                    // stood, ahead of the effects after it.
                    walk(core_->handle(e.timer), false, work);
                }
            } else {
                work.steps.emplace_back(Leaf{effect, fromInput});
            }
        },
        effect.value());
}

void BridgeSession::setState(State state, Work& work) {
    state_ = state;
    // The step is added even when the state is unchanged, so the caller may see the same state
    // twice.
    work.steps.emplace_back(state);
}

void BridgeSession::log(std::string text, Work& work) {
    // Log lines travel as steps like the rest, which keeps their place among the effects.
    work.steps.emplace_back(Leaf{Effect::log(std::move(text)), false});
}

} // namespace ostrel
