#pragma once

#include "config/ConfigLoading.h"

#include <stdexcept>
#include <utility>

namespace ostrel::testing {

// The repository's own configuration files, loaded from the source tree this build came from as
// every program loads them.
inline std::expected<RepositoryConfig, ConfigLoadError> loadShippedConfig() {
    return loadRepositoryConfig({.root = OSTREL_SOURCE_DIR});
}

// The same for code that cannot go on without it: a failure throws its description, which fails
// the test that asked.
inline BridgeConfig shippedConfig() {
    auto loaded = loadShippedConfig();
    if (!loaded) {
        throw std::runtime_error(loaded.error().description());
    }
    return std::move(loaded->config);
}

// The emulator's panel table.
inline ControlsTable shippedControls() {
    return shippedConfig().controls;
}

// The Touch profile.
inline TouchProfile shippedTouchProfile() {
    return shippedConfig().profile;
}

} // namespace ostrel::testing
