#pragma once

#include "config/BridgeConfig.h"
#include "config/JSONValue.h"
#include "config/RepoPaths.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// Why loading failed: a configuration problem, or a file that is not valid JSON (reported in the
// JSON reader's own words).
struct ConfigLoadError {
    std::variant<ConfigError, JSONValue::ParseError> cause;

    std::string description() const;
    bool operator==(const ConfigLoadError&) const = default;
};

// A file holding one JSON object: unreadable, not JSON and not an object are each an error.
std::expected<JSONValue, ConfigLoadError> readObjectFile(const std::string& path);

// Builds the configuration from the three parsed top-level objects and cross-checks the mapping
// against the panel table; unknown panel controls become sorted warnings, not failures.
std::expected<BridgeConfig, ConfigError> bridgeConfigFromJSON(const JSONValue& profileJSON,
                                                              const JSONValue& mappingJSON,
                                                              const JSONValue& controlsJSON);

// Reads the profile, the mapping and the panel table, in that order; the first failure ends it.
std::expected<BridgeConfig, ConfigLoadError> loadBridgeConfig(const RepoPaths& paths);

// Where a program was told to look for the repository and its files; what is absent takes
// RepoPaths::resolve's search and defaults.
struct ConfigLocation {
    std::optional<std::string> root = std::nullopt;
    std::optional<std::string> profile = std::nullopt;
    std::optional<std::string> mapping = std::nullopt;
    std::optional<std::string> controls = std::nullopt;
    std::optional<std::string> executablePath = std::nullopt;
};

struct RepositoryConfig {
    RepoPaths paths;
    BridgeConfig config;
};

// Finds the repository, then loads its three files: how every program starts. Either step's
// failure is the one error.
std::expected<RepositoryConfig, ConfigLoadError> loadRepositoryConfig(ConfigLocation location = {});

} // namespace ostrel
