#include "session/VirtualExecutor.h"

#include <algorithm>
#include <type_traits>

namespace ostrel {

VirtualExecutor::VirtualExecutor(BridgeCore& core, Sink sink)
    : core_(core), sink_(std::move(sink)) {}

void VirtualExecutor::run(const Effects& effects) {
    for (const Effect& effect : effects) {
        execute(effect);
    }
}

void VirtualExecutor::advance(std::int64_t ms) {
    const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
    while (!pending_.empty() && pending_.top().due <= until) {
        Scheduled next = pending_.top();
        pending_.pop();
        now_ = next.due;
        execute(next.effect);
    }
    now_ = until;
}

void VirtualExecutor::execute(const Effect& effect) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Effect::Batch>) {
                run(value.effects);
            } else if constexpr (std::is_same_v<T, Effect::After>) {
                // A negative delay is no sooner than now.
                pending_.push({now_ + std::max(value.ms, 0), scheduled_++, value.effect});
            } else if constexpr (std::is_same_v<T, Effect::Timer>) {
                run(core_.handle(value.timer));
            } else {
                sink_(now_, effect);
            }
        },
        effect.value());
}

} // namespace ostrel
