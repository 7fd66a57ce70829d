// Carrying out the core's effects, and the emulator's messages into the core.

#include "runtime/BridgeRunner.h"

#include "runtime/LatencyReport.h"
#include "runtime/WireProtocol.h"

#include <type_traits>

namespace ostrel {

void BridgeRunner::receive(const std::string& text) {
    if (auto event = decodeSampleMessage(text)) {
        capture(*event);
        execute(core_->handle(*event), 0);
    }
}

void BridgeRunner::execute(const Effects& effects, std::uint64_t origin) {
    for (const Effect& effect : effects) {
        execute(effect, origin);
    }
}

void BridgeRunner::execute(const Effect& effect, std::uint64_t origin) {
    std::visit(
        [&](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Case, Effect::ToSample>) {
                socket_->send(sendFrame(e.bytes));
                // Samples are kept only for the verbose latency line, which runs while started.
                if (origin != 0 && options_.verbose) {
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
            } else if constexpr (std::is_same_v<Case, Effect::After>) {
                // Not tied to the Touch's generation: the core's own timers (bank walk, macros)
                // recognise their stale runs themselves. They are tied to the core, though: a
                // core that a reload put in place numbers its runs afresh.
                q_->after(std::chrono::milliseconds(e.ms),
                          weakly(weak_from_this(), [inner = e.effect, token = captureDelay(e.ms),
                                                    core = coreGeneration_](BridgeRunner& self) {
                              self.captureDelayFired(token);
                              self.delayedFromCore_ = core;
                              self.execute(inner, 0);
                              self.delayedFromCore_.reset();
                          }));
            } else if constexpr (std::is_same_v<Case, Effect::Batch>) {
                execute(e.effects, origin);
            } else if constexpr (std::is_same_v<Case, Effect::Timer>) {
                // A delayed effect's frames still go out after a reload (a macro's release
                // must), but a timer of the core it replaced would be read as one of its own.
                if (!delayedFromCore_ || *delayedFromCore_ == coreGeneration_) {
                    execute(core_->handle(e.timer), 0);
                }
            } else {
                static_assert(std::is_same_v<Case, Effect::TouchStartup>);
                output_->enqueueStartup();
            }
        },
        effect.value());
}

void BridgeRunner::reportLatency() {
    if (auto line = latencyReport(std::move(latenciesMs_), output_->snapshot())) {
        log(*line);
    }
    latenciesMs_.clear();
}

} // namespace ostrel
