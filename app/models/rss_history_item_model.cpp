/*
 * Serializes one history entry to a JSON object, with its two dates as the text their toIso8601
 * gives, and to that object's compact JSON text.
 */
#include "models/rss_history_item_model.h"

namespace vestrel {

nlohmann::ordered_json RssHistoryItemModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["rss_url"] = rssUrl.toStdString();
    json["rss_pubdate"] = rssPubdate.toIso8601().toStdString();
    json["rss_guid"] = rssGuid.toStdString();
    json["rss_title"] = rssTitle.toStdString();
    json["rss_link"] = rssLink.toStdString();
    json["retrieved_date"] = retrievedDate.toIso8601().toStdString();
    json["action"] = action.toStdString();
    json["channel"] = channel;
    json["desktop_uuid"] = desktopUuid.toStdString();
    json["local_ip_address"] = localIpAddress.toStdString();
    json["hostname"] = hostname.toStdString();
    json["zone"] = zone.toStdString();
    return json;
}

QByteArray RssHistoryItemModel::toJsonText() const {
    // Replace, not throw, should a text ever hold bytes that are not UTF-8.
    return QByteArray::fromStdString(
        toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace vestrel
