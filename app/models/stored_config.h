#pragma once

#include "models/config_model.h"
#include "utils/instant.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vestrel {

// The parts of config.json as the configuration manager writes it:
// {"config": {...}, "last_update": "yyyy-MM-dd HH:mm:ss.fff", "token": "..."}.

// config.json read in one pass (see ConfigDocument): `root` holds the
// file's "last_update" and "token" (its other keys are skipped and "config"
// keeps no channels), `config` the configuration under "config".
struct StoredConfig {
    nlohmann::ordered_json root;
    ConfigModel config;
};

// Throws for text that is not JSON or not an object, or without "config";
// then as ConfigModel::fromJson would for the configuration.
StoredConfig readStoredConfig(std::string_view text);

// The local time of the last retrieval; throws when it is missing, not text, or
// not in the form written.
Instant storedLastUpdate(const nlohmann::ordered_json& stored);

// The token the configuration was retrieved with; nullopt when missing or not
// text.
std::optional<QString> storedToken(const nlohmann::ordered_json& stored);

} // namespace vestrel
