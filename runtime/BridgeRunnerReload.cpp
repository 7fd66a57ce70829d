// Reloading the configuration while the bridge plays: the files are watched, and each change that
// loads is swapped in on the bridge queue, between two inputs of the core. One that does not load
// leaves the running configuration as it is.

#include "runtime/BridgeRunner.h"

#include "config/ConfigLoading.h"

namespace ostrel {

namespace {

// Editors write a file in steps; this long after the last one the file is taken as saved.
constexpr auto reloadSettle = std::chrono::milliseconds(200);
// How often a reload that waits for a bank walk to end looks again. A walk ends within a few
// seconds, by its own time-out at the latest.
constexpr auto walkRecheck = std::chrono::milliseconds(100);

} // namespace

void BridgeRunner::startWatching(const RepoPaths& paths) {
    q_->sync([this, &paths] {
        auto watcher = FileWatcher::create(
            q_->executor(), {paths.profile, paths.mapping, paths.controls}, reloadSettle,
            weakly(weak_from_this(), [paths](BridgeRunner& self) { self.reload(paths); }));
        if (!watcher) {
            log("not watching the configuration: " + watcher.error());
            return;
        }
        configWatcher_ = std::move(*watcher);
    });
}

void BridgeRunner::stopWatching() {
    q_->sync([this] { configWatcher_.reset(); });
}

void BridgeRunner::reload(const RepoPaths& paths) {
    if (!started_) {
        return;
    }
    // A bank walk presses PAD BANK until the emulator shows the bank asked for; the new
    // configuration waits for it rather than cut it short.
    if (core_->currentWalk()) {
        q_->after(walkRecheck,
                  weakly(weak_from_this(), [paths](BridgeRunner& self) { self.reload(paths); }));
        return;
    }
    auto config = loadBridgeConfig(paths);
    if (!config) {
        log(BridgeError::config(config.error().description()).description());
        return;
    }
    adopt(std::move(*config));
    if (capture_) {
        capture_->reloaded(paths);
    }
    log(mappingReloaded);
}

void BridgeRunner::adopt(BridgeConfig config) {
    const SampleEvent picture{core_->samplePicture()};
    // What is held was pressed through the old mapping and is released through it, as when the
    // Touch goes away; the new core then meets the Touch as if it had just come (back).
    execute(core_->touchDisconnected(), 0);
    buildCore(std::move(config));
    execute(core_->handle(picture), 0);
    if (state_.touchConnected) {
        execute(core_->touchConnected(), 0);
    }
}

} // namespace ostrel
