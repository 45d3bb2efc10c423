/*
 * Reads config.json in one pass into its root and its configuration, then pulls the last retrieval
 * time and the token out of that root. Each accessor takes the root that readStoredConfig returns.
 */
#include "models/stored_config.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace vestrel {

StoredConfig readStoredConfig(std::string_view text) {
    ConfigDocument parsed(text, "config", {"last_update", "token"});
    if (!parsed.document().is_object())
        throw std::runtime_error("config.json does not hold an object");
    // at() throws when "config" is missing, so a file without it fails here before any
    // configuration is parsed.
    ConfigModel config = parsed.take(parsed.document().at("config"));
    return {parsed.document(), std::move(config)};
}

Instant storedLastUpdate(const nlohmann::ordered_json& stored) {
    // at() throws when "last_update" is absent, and the next check rejects a value that is not a
    // string.
    const auto& saved = stored.at("last_update");
    if (!saved.is_string())
        throw std::runtime_error("config.json: last_update is not text");
    const std::optional<Instant> parsed =
        Instant::parseLocalDateTime(QString::fromStdString(saved.get<std::string>()));
    if (!parsed)
        throw std::runtime_error("config.json: last_update has the wrong form");
    return *parsed;
}

std::optional<QString> storedToken(const nlohmann::ordered_json& stored) {
    const auto token = stored.find("token");
    // Unlike "last_update", a missing token or one of another JSON type counts as absent rather
    // than an error.
    if (token == stored.end() || !token->is_string())
        return std::nullopt;
    return QString::fromStdString(token->get<std::string>());
}

} // namespace vestrel
