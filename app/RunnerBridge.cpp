/*
 * Puts a BridgeRunner behind the App's bridge interface: the factory creates and wires the runner,
 * and the adapter then passes start and stop on to it.
 */
#include "app/RunnerBridge.h"

namespace ostrel {

namespace {

class RunnerBridge : public AppBridge {
public:
    explicit RunnerBridge(std::shared_ptr<BridgeRunner> runner) : runner_(std::move(runner)) {}
    std::expected<void, BridgeError> start() override { return runner_->start(); }
    void stop() override { runner_->stop(); }

private:
    std::shared_ptr<BridgeRunner> runner_;
};

} // namespace

std::shared_ptr<AppBridge>
makeRunnerBridge(const BridgeOptions& options, AppSeams::Line log,
                 std::function<void(BridgeRunner::State)> onStateChange,
                 const std::function<void(const std::shared_ptr<BridgeRunner>&)>& prepare) {
    auto runner = BridgeRunner::create(options);
    runner->log = std::move(log);
    runner->onStateChange = std::move(onStateChange);
    // An empty function is skipped, as calling one would throw; a given one runs after both
    // callbacks are set.
    if (prepare) {
        prepare(runner);
    }
    return std::make_shared<RunnerBridge>(std::move(runner));
}

} // namespace ostrel
