/*
 * Serialises a feed item into an ordered JSON object, which keeps keys in insertion order, so the
 * text follows the order of assignments below.
 */
#include "models/rss_item_model.h"

namespace vestrel {

nlohmann::ordered_json RssItemModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["channel_id"] = channelId;
    json["channel_name"] = channelName.toStdString();
    json["rss_url"] = rssUrl.toStdString();
    json["title"] = title.toStdString();
    json["description"] = description.toStdString();
    json["link"] = link.toStdString();
    json["guid"] = guid.toStdString();
    // Both instants go out as ISO 8601 text; the publication zone travels on its own under
    // "timezone".
    json["pubDate"] = pubDate.toIso8601().toStdString();
    json["retrievedDate"] = retrievedDate.toIso8601().toStdString();
    json["timezone"] = timezone.toStdString();
    return json;
}

} // namespace vestrel
