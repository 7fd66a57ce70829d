/*
 * Takes a program from a location to a checked configuration in layers: paths are resolved, the
 * files are read and parsed into JSON objects, and those objects become one configuration. Each
 * layer returns std::expected and passes an error up at once, wrapping a plain ConfigError in
 * ConfigLoadError where needed. The building step touches no files itself, so it also works on
 * JSON that is already in memory. The cross-check runs last because it compares the mapping with
 * the panel table.
 */
#include "config/ConfigLoading.h"

#include "config/ControlsTableFile.h"
#include "config/FileText.h"
#include "config/MappingFile.h"
#include "config/MappingWarnings.h"
#include "config/TouchProfileFile.h"

#include <algorithm>
#include <iterator>

namespace ostrel {

std::expected<JSONValue, ConfigLoadError> readObjectFile(const std::string& path) {
    auto bytes = readFileText(path);
    if (!bytes) {
        return std::unexpected(ConfigLoadError{ConfigError{bytes.error().description()}});
    }
    auto json = JSONValue::parse(*bytes);
    if (!json) {
        return std::unexpected(ConfigLoadError{json.error()});
    }
    // A null objectPairs() marks valid JSON of another kind, such as an array, which the later
    // steps are not meant to receive.
    if (json->objectPairs() == nullptr) {
        return std::unexpected(ConfigLoadError{ConfigError{path + ": not a JSON object"}});
    }
    return std::move(*json);
}

namespace {

// The caller passes config.warnings as the second argument, so both parameters reach the same
// vector; this is sound because only the mapping and the controls are read through config.
void warnAboutUnknownControls(const BridgeConfig& config, std::vector<std::string>& warnings) {
    for (const auto* table :
         {&config.mapping.knobs, &config.mapping.wheel, &config.mapping.buttons}) {
        for (const auto& [name, entry] : *table) {
            std::ranges::move(mappingEntryWarnings(name, *entry, config.controls),
                              std::back_inserter(warnings));
        }
    }
    std::ranges::move(spareOrderWarnings(config.mapping.spareOrder, config.controls),
                      std::back_inserter(warnings));
}

} // namespace

std::string ConfigLoadError::description() const {
    // std::visit needs one return type for both alternatives, so the lambda turns each description
    // into a std::string.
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
    // Unlike its two neighbours, the mapping step returns no error to test.
    config.mapping = mappingFromJSON(mappingJSON);
    auto controls = controlsTableFromJSON(controlsJSON);
    if (!controls) {
        return std::unexpected(controls.error());
    }
    config.controls = std::move(*controls);
    warnAboutUnknownControls(config, config.warnings);
    // Warnings were gathered table by table, with the spare order last; sorting makes their order
    // independent of that.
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

std::expected<RepositoryConfig, ConfigLoadError> loadRepositoryConfig(ConfigLocation location) {
    // The location was taken by value, so its strings can be moved out; it is not read again.
    auto paths = RepoPaths::resolve(std::move(location.root), std::move(location.profile),
                                    std::move(location.mapping), std::move(location.controls),
                                    std::move(location.executablePath));
    if (!paths) {
        return std::unexpected(ConfigLoadError{paths.error()});
    }
    auto config = loadBridgeConfig(*paths);
    if (!config) {
        return std::unexpected(config.error());
    }
    return RepositoryConfig{std::move(*paths), std::move(*config)};
}

} // namespace ostrel
