// Reloading the configuration while the bridge plays: the files are watched, and each change is
// read once the session says so (no bank walk under way) and swapped in on the bridge queue,
// between two inputs of the core. The reading itself is done on a queue of its own, so a slow disk
// never holds up what is played. One that does not load leaves the running configuration as it
// is.

#include "runtime/BridgeRunner.h"

#include "config/ConfigLoading.h"

namespace ostrel {

namespace {

// Editors write a file in steps; this long after the last one the file is taken as saved.
constexpr auto reloadSettle = std::chrono::milliseconds(200);

} // namespace

void BridgeRunner::startWatching() {
    q_->sync([this] { watchFiles(); });
}

void BridgeRunner::watchFiles() {
    configWatcher_.reset();
    auto watcher =
        FileWatcher::create(q_->executor(), {paths_->profile, paths_->mapping, paths_->controls},
                            reloadSettle, weakly(weak_from_this(), [](BridgeRunner& self) {
                                self.carryOut(self.session_->reloadAsked());
                            }));
    if (!watcher) {
        log("not watching the configuration: " + watcher.error());
        return;
    }
    configWatcher_ = std::move(*watcher);
}

void BridgeRunner::stopWatching() {
    q_->sync([this] { configWatcher_.reset(); });
}

void BridgeRunner::reload() {
    if (!started_) {
        return;
    }
    q_->async(weakly(weak_from_this(), [](BridgeRunner& self) {
        if (self.started_) {
            self.carryOut(self.session_->reloadAsked());
        }
    }));
}

void BridgeRunner::useMapping(std::string path) {
    if (!started_) {
        return;
    }
    q_->async(weakly(weak_from_this(), [path = std::move(path)](BridgeRunner& self) {
        if (!self.started_) {
            return;
        }
        self.paths_->mapping = path;
        if (self.configWatcher_) {
            self.watchFiles();
        }
        self.carryOut(self.session_->reloadAsked());
    }));
}

void BridgeRunner::loadConfiguration() {
    reader_->async([paths = *paths_, q = q_, weak = weak_from_this()] {
        auto config = std::make_shared<decltype(loadBridgeConfig(paths))>(loadBridgeConfig(paths));
        q->async(weakly(weak, [config](BridgeRunner& self) {
            if (!*config) {
                self.log(BridgeError::config(config->error().description()).description());
                return;
            }
            self.carryOut(self.session_->reload(std::move(**config)));
        }));
    });
}

} // namespace ostrel
