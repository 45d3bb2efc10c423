#pragma once

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vestrel {

// How a channel's alerts are shown: the pop-up window's settings.
struct NotificationWindowConfigModel {
    std::optional<QString> audio; // sound name; nullopt: silent
    QString title;
    bool fullScreen = false;
    std::optional<std::int64_t> windowWidth;
    std::optional<std::int64_t> windowHeight;
    bool autoClose = false;
    std::int64_t autoCloseInterval = 0; // seconds
    bool countdown = false;
    bool canUserClose = false;
    std::optional<QString> windowPosition; // "top_left", ...; anything else: centred
    bool marquee = false;
    std::optional<std::int64_t> dynamicWindowWidth;  // percent of the display
    std::optional<std::int64_t> dynamicWindowHeight; // percent of the display

    // Throws ModelTypeError (see JsonReader for the rules).
    static NotificationWindowConfigModel fromJson(const nlohmann::ordered_json& json);
    // Every key, in order; absent values as null.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const NotificationWindowConfigModel&,
                           const NotificationWindowConfigModel&) = default;
};

} // namespace vestrel
