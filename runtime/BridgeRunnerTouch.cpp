// The runner's side of the Touch: packets into the core, and following the Touch as it comes and
// goes. Work scheduled for one appearance of the Touch carries its generation and is dropped once
// the Touch has gone, come back or the runner stopped.

#include "runtime/BridgeRunner.h"

namespace ostrel {

// Packets go straight into the core, and the effects it returns are executed at once. A rescan
// that finds a change either tells the core the Touch is gone or starts a chain of delayed steps:
// the connect, the early light refreshes, then a loop that reschedules itself. Each input is
// captured before the core handles it, so the recording keeps the order the core saw.
void BridgeRunner::touchPacket(PortRole role, const Bytes& bytes, std::uint64_t arrivalNs) {
    if (!started_) {
        return;
    }
    if (options_.verbose) {
        log("in  " + std::string(label(role)) + " " + hexString(bytes));
    }
    const TouchMessage message{role, bytes};
    capture(message);
    // The arrival time is the origin from which frames to the emulator are timed in verbose mode;
    // the other inputs pass 0, which takes no sample.
    execute(core_->handle(message), arrivalNs);
}

void BridgeRunner::rescan() {
    if (!started_) {
        return;
    }
    const TouchPorts::RescanResult result = ports_->rescan();
    if (!result.changed) {
        return;
    }
    if (result.count < 1) {
        log("MPC Touch MIDI disconnected");
        // Makes every step still pending for the lost Touch stale.
        ++touchGeneration_;
        setState({false, state_.socketConnected});
        capture(ReplayCommand::Disconnect{});
        execute(core_->touchDisconnected(), 0);
        return;
    }
    log("MPC Touch MIDI (re)connected (" + std::to_string(result.count) + " input port(s))");
    setState({true, state_.socketConnected});
    touchUp();
}

void BridgeRunner::touchUp() {
    // A change that leaves ports present, say from two to one, also lands here; the new number
    // retires the earlier chain, so two refresh loops never run side by side.
    const std::uint64_t generation = ++touchGeneration_;
    afterIfCurrent(touchUpDelay, generation, [generation](BridgeRunner& self) {
        self.capture(ReplayCommand::Connect{});
        self.execute(self.core_->touchConnected(), 0);
        // These delays start after touchUpDelay, so the refreshes come 1100 and 1900 ms after
        // touchUp().
        for (auto delay : refreshDelays) {
            self.afterIfCurrent(delay, generation, [](BridgeRunner& self) {
                self.capture(ReplayCommand::Refresh{false});
                self.execute(self.core_->refreshLights(false), 0);
            });
        }
        self.afterIfCurrent(litRefreshPeriod, generation,
                            [generation](BridgeRunner& self) { self.refreshLoop(generation); });
    });
}

void BridgeRunner::refreshLoop(std::uint64_t generation) {
    capture(ReplayCommand::Refresh{true});
    execute(core_->refreshLights(true), 0);
    afterIfCurrent(litRefreshPeriod, generation,
                   [generation](BridgeRunner& self) { self.refreshLoop(generation); });
}

void BridgeRunner::afterIfCurrent(std::chrono::milliseconds delay, std::uint64_t generation,
                                  std::function<void(BridgeRunner&)> work) {
    q_->after(delay,
              weakly(weak_from_this(), [generation, work = std::move(work)](BridgeRunner& self) {
                  // Checked when the timer fires, as nothing here cancels a pending one.
                  if (self.started_ && self.touchGeneration_ == generation) {
                      work(self);
                  }
              }));
}

} // namespace ostrel
