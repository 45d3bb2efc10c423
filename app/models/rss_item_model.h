#pragma once

#include "utils/instant.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vestrel {

// One feed item of a channel, as the alert pipeline carries it.
struct RssItemModel {
    std::int64_t channelId = 0;
    QString channelName;
    QString rssUrl; // the feed the item came from
    QString title;
    QString description; // HTML
    QString link;
    QString guid;          // identity for the duplicate check
    Instant pubDate;       // UTC
    Instant retrievedDate; // UTC, when the item was taken from the feed
    QString timezone;      // zone text of the publication time: "UTC", "GMT", "+0100", ...

    // Keys "channel_id", "channel_name", "rss_url", "title", "description", "link",
    // "guid", "pubDate", "retrievedDate", "timezone"; the instants as ISO 8601 text.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const RssItemModel&, const RssItemModel&) = default;
};

} // namespace vestrel
