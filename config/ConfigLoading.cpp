#include "config/ConfigLoading.h"

#include "config/ControlsTableFile.h"
#include "config/MappingFile.h"
#include "config/TouchProfileFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ostrel {

namespace {

// The whole file, or absent when it cannot be opened or read (a directory opens but fails to
// read, hence the error check after reading).
std::optional<std::string> readFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return bytes;
}

std::expected<JSONValue, ConfigLoadError> readObjectFile(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) {
        return std::unexpected(ConfigLoadError{ConfigError{"cannot read " + path}});
    }
    auto json = JSONValue::parse(*bytes);
    if (!json) {
        return std::unexpected(ConfigLoadError{json.error()});
    }
    if (json->objectPairs() == nullptr) {
        return std::unexpected(ConfigLoadError{ConfigError{path + ": not a JSON object"}});
    }
    return std::move(*json);
}

void warnAboutUnknownControls(const BridgeConfig& config, std::vector<std::string>& warnings) {
    for (const auto* table :
         {&config.mapping.knobs, &config.mapping.wheel, &config.mapping.buttons}) {
        for (const auto& [name, entry] : *table) {
            for (const std::string& control : entry->referencedControls()) {
                if (!config.controls.controls.contains(control)) {
                    warnings.push_back("mapping " + name + ": Sample control \"" + control +
                                       "\" is not in controls.json (entry ignored)");
                }
            }
        }
    }
    for (const std::string& control : config.mapping.spareOrder) {
        if (!config.controls.controls.contains(control)) {
            warnings.push_back("mapping spares.order: Sample control \"" + control +
                               "\" is not in controls.json");
        }
    }
}

} // namespace

std::string ConfigLoadError::description() const {
    return std::visit([](const auto& error) { return std::string(error.description()); }, cause);
}

std::expected<BridgeConfig, ConfigError> bridgeConfigFromJSON(const JSONValue& profileJSON,
                                                              const JSONValue& mappingJSON,
                                                              const JSONValue& controlsJSON) {
    BridgeConfig config;
    auto profile = touchProfileFromJSON(profileJSON);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    config.profile = std::move(*profile);
    config.mapping = mappingFromJSON(mappingJSON);
    auto controls = controlsTableFromJSON(controlsJSON);
    if (!controls) {
        return std::unexpected(controls.error());
    }
    config.controls = std::move(*controls);
    warnAboutUnknownControls(config, config.warnings);
    std::sort(config.warnings.begin(), config.warnings.end());
    return config;
}

std::expected<BridgeConfig, ConfigLoadError> loadBridgeConfig(const RepoPaths& paths) {
    auto profile = readObjectFile(paths.profile);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    auto mapping = readObjectFile(paths.mapping);
    if (!mapping) {
        return std::unexpected(mapping.error());
    }
    auto controls = readObjectFile(paths.controls);
    if (!controls) {
        return std::unexpected(controls.error());
    }
    auto config = bridgeConfigFromJSON(*profile, *mapping, *controls);
    if (!config) {
        return std::unexpected(ConfigLoadError{config.error()});
    }
    return std::move(*config);
}

} // namespace ostrel
