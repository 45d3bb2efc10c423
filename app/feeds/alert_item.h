#pragma once

#include "feeds/rss_feed_parser.h"
#include "models/rss_item_model.h"

#include <QString>

namespace vestrel {

// One feed item as an alert item of the channel `channelId` whose feed is at
// `url`, retrieved now; throws for the first field every alert needs that the
// item lacks (title, description, link, guid, pubDate).
RssItemModel toAlertItem(const RssFeedItem& feedItem, qint64 channelId, const QString& channelName,
                         const QString& url);

} // namespace vestrel
