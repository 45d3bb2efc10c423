#include "models/config_model.h"

#include "models/json_reader.h"

#include <utility>

namespace vestrel {

ConfigModel ConfigModel::fromJson(const nlohmann::ordered_json& json) {
    const JsonReader in(json, "config");
    ConfigModel m;
    m.zoneName = in.string("zone_name");
    m.zoneCode = in.string("zone_code");
    m.configUrl = in.string("config_url");
    m.configRetrievalInterval = in.integer("config_retrieval_interval");
    m.timezone = in.string("timezone");
    m.customer = in.record<CustomerModel>("customer");
    m.channels = in.list<ChannelModel>("channels");
    m.hideQuit = in.boolean("hide_quit");
    return m;
}

nlohmann::ordered_json ConfigModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["zone_name"] = zoneName.toStdString();
    json["zone_code"] = zoneCode.toStdString();
    json["config_url"] = configUrl.toStdString();
    json["config_retrieval_interval"] = configRetrievalInterval;
    json["timezone"] = timezone.toStdString();
    json["customer"] = customer.toJson();
    nlohmann::ordered_json channelList = nlohmann::ordered_json::array();
    for (const ChannelModel& channel : channels)
        channelList.push_back(channel.toJson());
    json["channels"] = std::move(channelList);
    json["hide_quit"] = hideQuit;
    return json;
}

} // namespace vestrel
