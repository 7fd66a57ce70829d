#pragma once

#include "config/ConfigLoading.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::testing {

// The repository's configuration with the emulator's own panel table, read from the source tree.
inline BridgeConfig shippedConfig() {
    const std::string sourceDir = OSTREL_SOURCE_DIR;
    auto paths = RepoPaths::resolve(sourceDir);
    EXPECT_TRUE(paths.has_value());
    auto config = loadBridgeConfig(*paths);
    EXPECT_TRUE(config.has_value()) << config.error().description();
    return config.value_or(BridgeConfig{});
}

inline ControlsTable shippedControls() {
    return shippedConfig().controls;
}

} // namespace ostrel::testing
