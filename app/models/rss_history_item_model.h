#pragma once

#include "utils/instant.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vestrel {

// One recorded action on an alert item, in the form uploaded to the backend's
// history endpoint. It carries no user name and no row id: the upload names the
// user in its query.
struct RssHistoryItemModel {
    QString rssUrl;
    Instant rssPubdate;
    QString rssGuid;
    QString rssTitle;
    QString rssLink;
    Instant retrievedDate;
    QString action; // kActionDisplayed or kActionIgnored
    std::int64_t channel = 0;
    QString desktopUuid;    // "" when unknown
    QString localIpAddress; // "" when unknown
    QString hostname;       // "" when unknown
    QString zone;           // zone text of the publication time, not the connectivity zone

    // The upload body: exactly the keys "rss_url", "rss_pubdate", "rss_guid",
    // "rss_title", "rss_link", "retrieved_date", "action", "channel",
    // "desktop_uuid", "local_ip_address", "hostname", "zone", in this order;
    // instants as ISO 8601 text, "channel" as a JSON integer, the rest strings.
    nlohmann::ordered_json toJson() const;

    // toJson() as compact UTF-8 JSON text.
    QByteArray toJsonText() const;

    friend bool operator==(const RssHistoryItemModel&, const RssHistoryItemModel&) = default;
};

} // namespace vestrel
