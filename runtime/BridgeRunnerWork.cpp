// The runner as the session's driver: inputs from the Touch, the emulator and the timers go into
// the session, and what it answers is carried out here: frames to the socket, messages to the
// paced output, log lines, timers on the bridge queue, the capture's lines and the state.

#include "runtime/BridgeRunner.h"

#include "runtime/LatencyReport.h"
#include "runtime/WireProtocol.h"

#include <type_traits>

namespace ostrel {

void BridgeRunner::touchPacket(PortRole role, const Bytes& bytes, std::uint64_t arrivalNs) {
    if (!started_) {
        return;
    }
    if (options_.verbose) {
        log("in  " + std::string(label(role)) + " " + hexString(bytes));
    }
    carryOut(session_->touchPacket(TouchMessage{role, bytes}), arrivalNs);
    if (onTouchPacket) {
        onTouchPacket(role, bytes);
    }
}

void BridgeRunner::rescan() {
    if (!started_) {
        return;
    }
    const TouchPorts::RescanResult result = ports_->rescan();
    if (!result.changed) {
        return;
    }
    carryOut(result.count < 1 ? session_->touchGone() : session_->touchBack(result.count));
}

void BridgeRunner::receive(const std::string& text) {
    if (auto event = decodeSampleMessage(text)) {
        carryOut(session_->emulatorEvent(*event));
    }
}

void BridgeRunner::carryOut(const BridgeSession::Work& work, std::uint64_t origin) {
    for (const BridgeSession::CaptureEvent& event : work.capture) {
        capture(event);
    }
    for (const BridgeSession::Step& step : work.steps) {
        std::visit(
            [&](const auto& value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, BridgeSession::Leaf>) {
                    carryOut(value.effect, value.fromInput, origin);
                } else if constexpr (std::is_same_v<Case, BridgeSession::Timer>) {
                    arm(value);
                } else {
                    state_ = value;
                    if (onStateChange) {
                        onStateChange(state_);
                    }
                }
            },
            step);
    }
    if (work.loadConfiguration) {
        loadConfiguration();
    }
}

void BridgeRunner::carryOut(const Effect& leaf, bool fromInput, std::uint64_t origin) {
    std::visit(
        [&](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Case, Effect::ToSample>) {
                socket_->send(sendFrame(e.bytes));
                // Samples are kept only for the verbose latency line, which runs while started.
                if (fromInput && origin != 0 && options_.verbose) {
                    const auto elapsedNs = static_cast<std::int64_t>(TouchPorts::nowNs() - origin);
                    latenciesMs_.push_back(static_cast<double>(elapsedNs) / 1'000'000.0);
                }
                if (options_.verbose) {
                    log("out Sample " + hexString(e.bytes));
                }
            } else if constexpr (std::is_same_v<Case, Effect::ToTouch>) {
                output_->enqueue(e.role, e.bytes);
            } else if constexpr (std::is_same_v<Case, Effect::Ui>) {
                if (auto frame = uiFrame(e.object)) {
                    socket_->send(std::move(*frame));
                }
            } else if constexpr (std::is_same_v<Case, Effect::Log>) {
                log(e.text);
            } else if constexpr (std::is_same_v<Case, Effect::TouchStartup>) {
                output_->enqueueStartup();
            }
            // The session walks the rest (after, batch, timer) into leaves and timers.
        },
        leaf.value());
}

void BridgeRunner::arm(const BridgeSession::Timer& timer) {
    q_->after(timer.delay, weakly(weak_from_this(), [timer](BridgeRunner& self) {
                  self.carryOut(self.session_->timerFired(timer));
              }));
}

void BridgeRunner::reportLatency() {
    if (auto line = latencyReport(std::move(latenciesMs_), output_->snapshot())) {
        log(*line);
    }
    latenciesMs_.clear();
}

} // namespace ostrel
