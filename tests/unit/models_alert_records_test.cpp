/*
 * Checks, byte for byte, the JSON written for one alert item and for the history record uploaded
 * about it. sampleItem fills every field of an item: a title with quotes and a non-ASCII letter,
 * and a retrieval time that carries microseconds. The first test pins the item's key order, its
 * escaping and its ISO dates. The second copies the item's fields into a history record and pins
 * the upload body. The third checks that local instants are written without a trailing Z and that
 * the record still has twelve keys.
 */
#include "models/history_action.h"
#include "models/rss_history_item_model.h"
#include "models/rss_item_model.h"

#include <gtest/gtest.h>

using namespace vestrel;
using namespace std::chrono;

namespace {

// 2025-03-04T08:15:00Z
constexpr sys_seconds kPublished = sys_days{2025y / March / 4} + 8h + 15min;

RssItemModel sampleItem() {
    RssItemModel item;
    item.channelId = 9;
    item.channelName = QStringLiteral("Evakuierung");
    item.rssUrl = QStringLiteral("https://alerts.example.test/rss/9");
    item.title = QString::fromUtf8("Räumung \"Halle 3\"");
    item.description = QStringLiteral("<p>Bitte verlassen Sie das Gebäude.</p>");
    item.link = QStringLiteral("https://alerts.example.test/a/77");
    item.guid = QStringLiteral("a-77");
    item.pubDate = {kPublished, true};
    // 08:15:00 plus 62 s and 123456 µs is 08:16:02.123456, which is written with six fraction
    // digits, while the whole-second pubDate is written as ".000".
    item.retrievedDate = {kPublished + 62s + 123456us, true};
    item.timezone = QStringLiteral("UTC");
    return item;
}

} // namespace

TEST(RssItemModel, JsonKeysOrderAndIsoDates) {
    // The quotes in the title must come out escaped, while ü and é stay raw UTF-8.
    EXPECT_EQ(sampleItem().toJson().dump(),
              R"({"channel_id":9,"channel_name":"Evakuierung",)"
              R"("rss_url":"https://alerts.example.test/rss/9","title":"Räumung \"Halle 3\"",)"
              R"("description":"<p>Bitte verlassen Sie das Gebäude.</p>",)"
              R"("link":"https://alerts.example.test/a/77","guid":"a-77",)"
              R"("pubDate":"2025-03-04T08:15:00.000Z",)"
              R"("retrievedDate":"2025-03-04T08:16:02.123456Z","timezone":"UTC"})");
}

TEST(RssHistoryItemModel, UploadBodyBytes) {
    const RssItemModel item = sampleItem();
    RssHistoryItemModel record;
    record.rssUrl = item.rssUrl;
    record.rssPubdate = item.pubDate;
    record.rssGuid = item.guid;
    record.rssTitle = item.title;
    record.rssLink = item.link;
    record.retrievedDate = item.retrievedDate;
    record.action = QString::fromLatin1(kActionDisplayed);
    record.channel = item.channelId;
    // The desktop uuid, IP and hostname fields are never set, yet the expected body still has
    // those keys with "" rather than leaving them out.
    record.zone = item.timezone; // device values left empty

    const QByteArray body = record.toJsonText();
    EXPECT_EQ(body, QByteArray(R"({"rss_url":"https://alerts.example.test/rss/9",)"
                               R"("rss_pubdate":"2025-03-04T08:15:00.000Z","rss_guid":"a-77",)"
                               R"("rss_title":"Räumung \"Halle 3\"",)"
                               R"("rss_link":"https://alerts.example.test/a/77",)"
                               R"("retrieved_date":"2025-03-04T08:16:02.123456Z",)"
                               R"("action":"displayed","channel":9,"desktop_uuid":"",)"
                               R"("local_ip_address":"","hostname":"","zone":"UTC"})"));
    // These match plain substrings, so no key or value anywhere in the body may contain "user" or
    // the quoted key "id".
    EXPECT_FALSE(body.contains("user")) << body.constData();
    EXPECT_FALSE(body.contains("\"id\"")) << body.constData();
}

TEST(RssHistoryItemModel, InstantsReadFromHistoryAreWrittenWithoutZ) {
    RssHistoryItemModel record;
    record.rssPubdate = Instant{kPublished, true}.toLocal();
    record.retrievedDate = Instant{kPublished, true}.toLocal();
    record.action = QString::fromLatin1(kActionIgnored);
    const auto json = record.toJson();
    EXPECT_FALSE(json["rss_pubdate"].get<std::string>().ends_with('Z'));
    EXPECT_EQ(json["action"], "ignored");
    // There are twelve keys, the same set as in the upload body above, even though only three
    // fields are set here.
    EXPECT_EQ(json.size(), 12u);
}
