#include "models/channel_model.h"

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

} // namespace vestrel
