#pragma once

#include "utils/instant.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vestrel {

// A feed document that cannot be read: not well-formed XML, not an RSS 2.0 or
// RSS 1.0 document, or an item whose publication date cannot be read.
class FeedParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One item of a feed. Each text is the inner text of the item's first child
// element of that name (CDATA and entities decoded, whitespace kept), nullopt
// when the item has no such child.
struct RssFeedItem {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> link;
    std::optional<QString> guid;
    std::optional<QString> pubDateText;
    // Read from pubDateText by parsePubDate(); nullopt exactly when pubDateText is.
    std::optional<Instant> pubDate;
    // pubDateZoneText() of pubDateText; "" for an item without a pubDate.
    QString zoneText;
};

struct RssFeed {
    QString title;                  // the channel's title, "" when it has none
    std::vector<RssFeedItem> items; // in document order
};

// Reads an RSS 2.0 document (root <rss>, items under its first <channel>) or an
// RSS 1.0 document (root RDF in the RDF namespace, items directly under it).
// The bytes are decoded as their BOM or XML declaration says (UTF-8 otherwise).
// A DOCTYPE is skipped: no entity it declares is expanded and nothing is ever
// fetched. Throws FeedParseError; one unreadable pubDate rejects the whole feed.
RssFeed parseRssFeed(const QByteArray& document);

// The same for a document that is already decoded text; an encoding named in
// its XML declaration is ignored.
RssFeed parseRssFeedText(const QString& document);

// The zone text of a pubDate: the last blank-separated part, with "+0000"
// written as "UTC". Surrounding whitespace of the text is ignored.
QString pubDateZoneText(QStringView pubDateText);

// The UTC instant of a pubDate of the form "Tue, 04 Mar 2025 09:15:00 +0100".
// The date and time of day are taken as written; the last part is the offset
// ("+hhmm", "+hh:mm" or "+hh", either sign) or, when it has a capital letter, an
// abbreviation from the zone table ("GMT", "EST", "ChST", "Z"). Names are
// English, compared without regard to case; the day may have one digit; the
// weekday is not checked against the date. Surrounding whitespace is ignored.
// nullopt for a text of any other form, an impossible date or time, or an
// unknown abbreviation.
std::optional<Instant> parsePubDate(QStringView pubDateText);

} // namespace vestrel
