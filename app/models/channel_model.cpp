/*
 * Reads and writes one channel record as JSON, and picks a channel's pop-up settings from a
 * channel list by one of three rules. fromJson reads the keys in a fixed order through JsonReader,
 * so the first missing or mistyped key throws; the nested window settings are read by their own
 * fromJson, and their failures are reported under "channel". toJson writes the same keys in the
 * same order.
 */
#include "models/channel_model.h"

#include <algorithm>

#include "models/json_reader.h"

namespace vestrel {

ChannelModel ChannelModel::fromJson(const nlohmann::ordered_json& json) {
    const JsonReader in(json, "channel");
    ChannelModel m;
    m.id = in.integer("id");
    m.channelName = in.string("channel_name");
    m.rssUrl = in.string("rss_url");
    m.rssPullInterval = in.integer("rss_pull_interval");
    m.notificationWindowConfig =
        in.record<NotificationWindowConfigModel>("notification_window_config");
    return m;
}

nlohmann::ordered_json ChannelModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["channel_name"] = channelName.toStdString();
    json["rss_url"] = rssUrl.toStdString();
    json["rss_pull_interval"] = rssPullInterval;
    json["notification_window_config"] = notificationWindowConfig.toJson();
    return json;
}

std::optional<NotificationWindowConfigModel>
channelWindowConfig(const std::vector<ChannelModel>& channels,
                    std::optional<std::int64_t> channelId, WindowConfigRule rule) {
    if (channels.empty())
        return std::nullopt;
    // Comparing an id with an empty optional is false, so with no channel id this never matches
    // and LastWithId gives nullopt.
    const auto hasId = [channelId](const ChannelModel& channel) {
        return channel.id == channelId;
    };
    switch (rule) {
    case WindowConfigRule::LastWithId: {
        // Searched from the back: with ids [1, 2, 1] and id 1, the third channel's settings win.
        const auto last = std::find_if(channels.rbegin(), channels.rend(), hasId);
        if (last == channels.rend())
            return std::nullopt;
        return last->notificationWindowConfig;
    }
    case WindowConfigRule::FirstWithIdElseFirst: {
        const auto first = std::find_if(channels.begin(), channels.end(), hasId);
        // With ids [1, 2, 1], id 1 picks the first channel and id 3 falls back to the first
        // channel too.
        return first != channels.end() ? first->notificationWindowConfig
                                       : channels.front().notificationWindowConfig;
    }
    case WindowConfigRule::FirstChannel:
        return channels.front().notificationWindowConfig;
    }
    // Reached only for a rule value that none of the cases names.
    return std::nullopt;
}

} // namespace vestrel
