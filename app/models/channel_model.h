#pragma once

#include "models/notification_window_config_model.h"

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vestrel {

// One alert channel: its feed, how often to poll it and how its alerts are shown.
struct ChannelModel {
    std::int64_t id = 0;
    QString channelName;
    QString rssUrl;
    std::int64_t rssPullInterval = 0; // seconds
    NotificationWindowConfigModel notificationWindowConfig;

    // Throws ModelTypeError (see JsonReader for the rules).
    static ChannelModel fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const ChannelModel&, const ChannelModel&) = default;
};

} // namespace vestrel
