// Feed documents: bytes -> feed items -> alert items, dates and zone texts
// included.

#include "fuzz_support.h"

#include "feeds/alert_item.h"
#include "feeds/rss_feed_parser.h"
#include "models/rss_item_model.h"

#include <QCoreApplication>

#include <exception>

using namespace vestrel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

namespace {

void convertItems(const RssFeed& feed) {
    for (const RssFeedItem& item : feed.items) {
        fuzz::require(item.pubDate.has_value() == item.pubDateText.has_value(),
                      "an item has a pubDate exactly when it has its text");
        if (item.pubDateText)
            fuzz::require(item.zoneText == pubDateZoneText(*item.pubDateText),
                          "the zone text is that of the item's pubDate");
        try {
            const RssItemModel alert = toAlertItem(item, 1, QStringLiteral("channel"),
                                                   QStringLiteral("http://feed.test/rss"));
            fuzz::require(alert.pubDate.isUtc, "an alert's publication time is UTC");
            (void)alert.toJson().dump();
            (void)alert.pubDate.toLocalDateTimeText();
        } catch (const std::exception&) {
            // An item missing a required field: the pull reports it.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);

    try {
        convertItems(parseRssFeed(bytes));
    } catch (const FeedParseError&) {
    }
    const QString text = QString::fromUtf8(bytes);
    try {
        convertItems(parseRssFeedText(text));
    } catch (const FeedParseError&) {
    }

    // The whole input as a publication date too, which reaches the date
    // reader far more often than a date inside a document does.
    (void)pubDateZoneText(text);
    if (const std::optional<Instant> instant = parsePubDate(text)) {
        fuzz::require(instant->isUtc, "a publication date is read as a UTC instant");
        (void)instant->toIso8601();
    }
    return 0;
}
