#include "feeds/rss_feed_parser.h"
#include "feeds/zone_abbreviations.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <ctime>

using namespace vestrel;

namespace {

QString isoOf(const std::optional<Instant>& instant) {
    return instant ? instant->toIso8601() : QStringLiteral("<none>");
}

// Runs the parser and gives the message of the FeedParseError it throws, or
// "<accepted>".
std::string rejection(const QByteArray& document) {
    try {
        parseRssFeed(document);
    } catch (const FeedParseError& e) {
        return e.what();
    }
    return "<accepted>";
}

} // namespace

TEST(RssPubDate, InstantAndZoneText) {
    struct Case {
        const char* text;
        const char* instant; // nullptr: the date is rejected
        const char* zone;
    };
    const Case cases[] = {
        {"Tue, 04 Mar 2025 09:15:00 +0100", "2025-03-04T08:15:00.000Z", "+0100"},
        {"Tue, 04 Mar 2025 09:15:00 +0000", "2025-03-04T09:15:00.000Z", "UTC"},
        {"Tue, 04 Mar 2025 09:15:00 -0000", "2025-03-04T09:15:00.000Z", "-0000"},
        {"Tue, 04 Mar 2025 09:15:00 GMT", "2025-03-04T09:15:00.000Z", "GMT"},
        {"Tue, 04 Mar 2025 09:15:00 IST", "2025-03-04T08:15:00.000Z", "IST"},
        {"Tue, 04 Mar 2025 09:15:00 ChST", "2025-03-03T23:15:00.000Z", "ChST"},
        {"Tue, 04 Mar 2025 09:15:00 CHST", nullptr, "CHST"},
        {"Tue, 04 Mar 2025 09:15:00 gmt", nullptr, "gmt"},
        {"Tue, 04 Mar 2025 09:15:00 EST", "2025-03-04T14:15:00.000Z", "EST"},
        {"Tue, 04 Mar 2025 09:15:00 PDT", "2025-03-04T16:15:00.000Z", "PDT"},
        {"Tue, 04 Mar 2025 09:15:00 NZDT", "2025-03-03T20:15:00.000Z", "NZDT"},
        {"Tue, 04 Mar 2025 09:15:00 Z", "2025-03-04T09:15:00.000Z", "Z"},
        {"Tue, 04 Mar 2025 09:15:00 HAT", "2025-03-04T11:45:00.000Z", "HAT"},
        {"Tue, 04 Mar 2025 09:15:00 -0330", "2025-03-04T12:45:00.000Z", "-0330"},
        {"Tue, 04 Mar 2025 09:15:00 +05:45", "2025-03-04T03:30:00.000Z", "+05:45"},
        {"Tue, 04 Mar 2025 09:15:00 +01", "2025-03-04T08:15:00.000Z", "+01"},
        {"Tue, 04 Mar 2025 09:15:00 +1", nullptr, "+1"},
        {"Tue, 04 Mar 2025 09:15:00 +01:0", nullptr, "+01:0"},
        {"Tue, 04 Mar 2025 09:15:00 +2400", nullptr, "+2400"},
        {"Tue, 04 Mar 2025 09:15:00 GMT+1", nullptr, "GMT+1"},
        // Day of one digit, names in any case, a weekday that does not fit the date.
        {"Tue, 4 Mar 2025 09:15:00 +0100", "2025-03-04T08:15:00.000Z", "+0100"},
        {"tue, 04 MAR 2025 09:15:00 +0100", "2025-03-04T08:15:00.000Z", "+0100"},
        {"Fri, 04 Mar 2025 09:15:00 +0100", "2025-03-04T08:15:00.000Z", "+0100"},
        // The offset carries the time across a day and a year.
        {"Tue, 31 Dec 2024 23:30:00 -0100", "2025-01-01T00:30:00.000Z", "-0100"},
        // Whitespace around the text, as in a pretty-printed feed.
        {"\n   Tue, 04 Mar 2025 09:15:00 +0100\n ", "2025-03-04T08:15:00.000Z", "+0100"},
        // No zone part, a partial time, other layouts, impossible fields.
        {"Tue, 04 Mar 2025 09:15:00", nullptr, "09:15:00"},
        {"Tue, 04 Mar 2025 09:15 +0100", nullptr, "+0100"},
        {"04 Mar 2025 09:15:00 +0100", nullptr, "+0100"},
        {"Tue, 04 March 2025 09:15:00 +0100", nullptr, "+0100"},
        {"Tue, 04 Mar 25 09:15:00 +0100", nullptr, "+0100"},
        {"2025-03-04T09:15:00Z", nullptr, "2025-03-04T09:15:00Z"},
        {"Tue, 29 Feb 2025 09:15:00 +0000", nullptr, "UTC"},
        {"Tue, 04 Mar 2025 24:00:00 +0000", nullptr, "UTC"},
        {"Tue, 04 Mar 2025 09:60:00 +0000", nullptr, "UTC"},
        {"yesterday", nullptr, "yesterday"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(isoOf(parsePubDate(text)), c.instant ? QString::fromUtf8(c.instant) : "<none>")
            << c.text;
        EXPECT_EQ(pubDateZoneText(text), QString::fromUtf8(c.zone)) << c.text;
    }
}

// Read through this machine's local time, a wall-clock time that a daylight-saving
// change skips would move by an hour or be lost.
TEST(RssPubDate, IndependentOfLocalDaylightSavingGap) {
    const QByteArray previous = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const auto instant = parsePubDate(u"Sun, 30 Mar 2025 02:30:00 +0100");
    if (hadTz)
        qputenv("TZ", previous);
    else
        qunsetenv("TZ");
    tzset();
    EXPECT_EQ(isoOf(instant), "2025-03-30T01:30:00.000Z");
}

TEST(RssZoneAbbreviations, EveryRowIsUsable) {
    const QRegularExpression key(QStringLiteral("^(?:[A-Z]{1,5}|ChST)$"));
    const QRegularExpression offset(QStringLiteral("^[+-](?:0\\d|1[0-4]):[0-5]\\d$"));
    for (const ZoneAbbreviation& row : zoneAbbreviations()) {
        const QString name =
            QString::fromLatin1(row.abbreviation.data(), qsizetype(row.abbreviation.size()));
        const QString value = QString::fromLatin1(row.offset.data(), qsizetype(row.offset.size()));
        EXPECT_TRUE(key.match(name).hasMatch()) << name.toStdString();
        EXPECT_TRUE(offset.match(value).hasMatch()) << name.toStdString();
        EXPECT_EQ(zoneAbbreviationOffset(row.abbreviation), row.offset) << name.toStdString();
        // The same instant as the offset written out in the date.
        EXPECT_EQ(isoOf(parsePubDate(QStringLiteral("Tue, 04 Mar 2025 12:00:00 ") + name)),
                  isoOf(parsePubDate(QStringLiteral("Tue, 04 Mar 2025 12:00:00 ") + value)))
            << name.toStdString();
    }
    EXPECT_EQ(zoneAbbreviationOffset("IST"), "+01:00");
    EXPECT_EQ(zoneAbbreviationOffset("MAGT"), "+12:00");
    EXPECT_EQ(zoneAbbreviationOffset("PST"), "-08:00");
    EXPECT_EQ(zoneAbbreviationOffset("UTC"), "+00:00");
    EXPECT_EQ(zoneAbbreviationOffset("Y"), "-12:00");
    EXPECT_EQ(zoneAbbreviationOffset("J"), std::nullopt);
    EXPECT_EQ(zoneAbbreviationOffset("CHST"), std::nullopt);
    EXPECT_EQ(zoneAbbreviationOffset(""), std::nullopt);
}

TEST(RssFeedParser, Rss2Document) {
    const QByteArray document = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
  <channel>
    <title>Ops &amp; Alerts</title>
    <link>https://alerts.example/</link>
    <item>
      <media:title>not this one</media:title>
      <title>Disk &lt;90%&gt; &#233;t&#xE9;</title>
      <description><![CDATA[<p>Line <b>one</b> &amp; more</p>]]></description>
      <link>https://alerts.example/1</link>
      <guid isPermaLink="false">id-1</guid>
      <pubDate>Tue, 04 Mar 2025 09:15:00 +0100</pubDate>
      <title>second title is ignored</title>
    </item>
    <item>
      <title>  padded  </title>
      <description>before <![CDATA[<i>inside</i>]]> after <em>nested</em> end</description>
      <link></link>
      <pubDate>Tue, 04 Mar 2025 09:15:00 GMT</pubDate>
    </item>
    <item>
      <title>no date</title>
      <description>  </description>
    </item>
  </channel>
</rss>
)";
    const RssFeed feed = parseRssFeed(document);
    EXPECT_EQ(feed.title, "Ops & Alerts");
    ASSERT_EQ(feed.items.size(), 3u);

    const RssFeedItem& first = feed.items[0];
    EXPECT_EQ(first.title, QString::fromUtf8("Disk <90%> \u00e9t\u00e9"));
    EXPECT_EQ(first.description, "<p>Line <b>one</b> &amp; more</p>");
    EXPECT_EQ(first.link, "https://alerts.example/1");
    EXPECT_EQ(first.guid, "id-1");
    EXPECT_EQ(first.pubDateText, "Tue, 04 Mar 2025 09:15:00 +0100");
    EXPECT_EQ(isoOf(first.pubDate), "2025-03-04T08:15:00.000Z");
    EXPECT_EQ(first.zoneText, "+0100");

    const RssFeedItem& second = feed.items[1];
    EXPECT_EQ(second.title, "  padded  ");
    EXPECT_EQ(second.description, "before <i>inside</i> after nested end");
    EXPECT_EQ(second.link, QString(""));
    EXPECT_EQ(second.guid, std::nullopt);
    EXPECT_EQ(isoOf(second.pubDate), "2025-03-04T09:15:00.000Z");
    EXPECT_EQ(second.zoneText, "GMT");

    const RssFeedItem& third = feed.items[2];
    EXPECT_EQ(third.title, "no date");
    EXPECT_EQ(third.description, "  ");
    EXPECT_EQ(third.guid, std::nullopt);
    EXPECT_EQ(third.pubDateText, std::nullopt);
    EXPECT_EQ(third.pubDate, std::nullopt);
    EXPECT_EQ(third.zoneText, "");
}

TEST(RssFeedParser, Rss1Document) {
    // Another prefix for the RDF namespace; Dublin Core elements are not items' fields.
    const QByteArray document = R"(<?xml version="1.0"?>
<r:RDF xmlns:r="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
       xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel r:about="https://alerts.example/">
    <title>RDF channel</title>
    <items><r:Seq><r:li r:resource="https://alerts.example/1"/></r:Seq></items>
  </channel>
  <item r:about="https://alerts.example/1">
    <dc:title>dublin core</dc:title>
    <title>First</title>
    <link>https://alerts.example/1</link>
    <description>Body</description>
    <guid>g1</guid>
    <dc:date>2025-03-04T09:15:00+01:00</dc:date>
  </item>
  <item r:about="https://alerts.example/2">
    <title>Second</title>
    <pubDate>Tue, 04 Mar 2025 09:15:00 EST</pubDate>
  </item>
</r:RDF>
)";
    const RssFeed feed = parseRssFeed(document);
    EXPECT_EQ(feed.title, "RDF channel");
    ASSERT_EQ(feed.items.size(), 2u);
    EXPECT_EQ(feed.items[0].title, "First");
    EXPECT_EQ(feed.items[0].description, "Body");
    EXPECT_EQ(feed.items[0].guid, "g1");
    EXPECT_EQ(feed.items[0].pubDate, std::nullopt);
    EXPECT_EQ(feed.items[1].title, "Second");
    EXPECT_EQ(isoOf(feed.items[1].pubDate), "2025-03-04T14:15:00.000Z");
    EXPECT_EQ(feed.items[1].zoneText, "EST");
}

TEST(RssFeedParser, EmptyChannelHasNoItems) {
    const RssFeed feed = parseRssFeed("<rss version=\"2.0\"><channel/></rss>");
    EXPECT_EQ(feed.title, "");
    EXPECT_TRUE(feed.items.empty());
}

TEST(RssFeedParser, RejectedDocuments) {
    struct Case {
        const char* document;
        const char* messagePart;
    };
    const Case cases[] = {
        {"", "well-formed"},
        {"   \n", "well-formed"},
        {"not xml at all", "well-formed"},
        {"<rss><channel><item></channel></rss>", "well-formed"},
        {"<rss><channel><title>x</title></channel>", "well-formed"},
        {"<rss><channel/></rss><rss><channel/></rss>", "more than one root"},
        {"<rss><channel/></rss>trailing text", "well-formed"},
        {"text before <rss><channel/></rss>", "well-formed"},
        {"<!DOCTYPE html><html><body><p>Sign in</p></body></html>", "<html>"},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"/>", "<feed>"},
        {"<rss version=\"2.0\"><item><title>x</title></item></rss>", "no <channel>"},
        {"<rdf:RDF xmlns:rdf=\"urn:not-rdf\"><item/></rdf:RDF>", "<rdf:RDF>"},
        {"<RDF><item/></RDF>", "<RDF>"},
        // One unreadable date rejects the whole feed, items before it included.
        {"<rss><channel>"
         "<item><pubDate>Tue, 04 Mar 2025 09:15:00 GMT</pubDate></item>"
         "<item><pubDate>Tue, 04 Mar 2025 09:15:00 XYZ</pubDate></item>"
         "</channel></rss>",
         "item 2 has a pubDate that cannot be read: \"Tue, 04 Mar 2025 09:15:00 XYZ\""},
        {"<rss><channel><item><pubDate></pubDate></item></channel></rss>", "pubDate"},
    };
    for (const Case& c : cases)
        EXPECT_NE(rejection(c.document).find(c.messagePart), std::string::npos)
            << c.document << "\n  message: " << rejection(c.document);
}

// Entities declared in a DOCTYPE are neither expanded nor fetched, so neither an
// entity bomb nor an external file can reach the item text.
TEST(RssFeedParser, DoctypeEntitiesAreNotExpanded) {
    const QByteArray document = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
  <!ENTITY a "aaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY local SYSTEM "file:///etc/passwd">
]>
<rss><channel><item><title>&b;</title><description>&local;</description></item></channel></rss>
)";
    const RssFeed feed = parseRssFeed(document);
    ASSERT_EQ(feed.items.size(), 1u);
    EXPECT_EQ(feed.items[0].title, "&b;");
    EXPECT_EQ(feed.items[0].description, "&local;");
}

TEST(RssFeedParser, DocumentEncoding) {
    const QString title = QString::fromUtf8("Caf\u00e9 \u2014 \u00fcber");
    const QByteArray latin1Declared =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xe9 "
        "&#x2014; \xfc"
        "ber</title></item></channel></rss>";
    EXPECT_EQ(parseRssFeed(latin1Declared).items.at(0).title, title);

    // Already decoded text keeps its characters whatever the declaration says.
    const QString text = QString::fromLatin1(latin1Declared);
    EXPECT_EQ(parseRssFeedText(text).items.at(0).title, title);

    // UTF-16 recognised by its byte order mark.
    const QString utf16Text =
        "<rss><channel><item><title>" + title + "</title></item></channel></rss>";
    const QByteArray utf16 =
        QByteArray("\xff\xfe", 2) +
        QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    EXPECT_EQ(parseRssFeed(utf16).items.at(0).title, title);
}
