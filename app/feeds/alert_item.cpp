/*
 * Turns one parsed feed item into an alert record. Title, description, link, guid and pubDate are
 * checked in that order, and the first one missing throws, so a half-filled record is never
 * returned. The record also gets the current time as its retrieval time.
 */
#include "feeds/alert_item.h"

#include <stdexcept>
#include <string>

namespace vestrel {

namespace {

// An item lacking a field that every alert needs.
class MissingItemField : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reference points into feedItem's optional, so it is valid only while that item lives; the
// caller copies it at once.
const QString& required(const std::optional<QString>& value, const char* name) {
    if (!value)
        throw MissingItemField(std::string("RSS item has no ") + name);
    return *value;
}

} // namespace

RssItemModel toAlertItem(const RssFeedItem& feedItem, qint64 channelId, const QString& channelName,
                         const QString& url) {
    RssItemModel item;
    item.retrievedDate = Instant::nowUtc();
    item.title = required(feedItem.title, "title");
    item.description = required(feedItem.description, "description");
    item.link = required(feedItem.link, "link");
    item.guid = required(feedItem.guid, "guid");
    // pubDate is checked on its own because it is converted to UTC rather than copied as it is.
    if (!feedItem.pubDate)
        throw MissingItemField("RSS item has no pubDate");
    item.pubDate = feedItem.pubDate->toUtc();
    item.channelId = channelId;
    item.channelName = channelName;
    item.rssUrl = url;
    item.timezone = feedItem.zoneText;
    return item;
}

} // namespace vestrel
