#pragma once

#include "models/notification_window_config_model.h"

#include "models/model_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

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

// How the pop-up settings of an item's channel are picked from a channel list.
// The queue, the presenter and the alert view each have a rule of their own,
// and they differ when ids repeat or no channel has the item's id.
enum class WindowConfigRule {
    // The last channel with the id; none when no channel has it (the queue,
    // when an item becomes current).
    LastWithId,
    // The first channel with the id, else the first channel (the presenter,
    // when the queue has no settings).
    FirstWithIdElseFirst,
    // The first channel, whatever the id (the alert view, when the queue has
    // no settings).
    FirstChannel,
};

// None when `channels` is empty. No channel has the id none.
std::optional<NotificationWindowConfigModel>
channelWindowConfig(const std::vector<ChannelModel>& channels,
                    std::optional<std::int64_t> channelId, WindowConfigRule rule);

} // namespace vestrel
