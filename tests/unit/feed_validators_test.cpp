#include "network/feed_validators.h"

#include <gtest/gtest.h>

using namespace vestrel;

namespace {

const QString kA = QStringLiteral("http://feeds.test/a.xml");
const QString kB = QStringLiteral("http://feeds.test/b.xml");
const QString kC = QStringLiteral("http://feeds.test/c.xml");

FeedValidators tagged(const char* etag, const char* lastModified = "") {
    return {QByteArray(etag), QByteArray(lastModified)};
}

QString ifNoneMatch(FeedValidatorCache& cache, const QString& url) {
    return cache.conditionsFor(url).value(QStringLiteral("If-None-Match"));
}

} // namespace

TEST(FeedValidators, ReadFromAnAnswerInAnyCase) {
    ApiResponse response;
    response.headers = {{"etag", "\"v1\""}, {"LAST-MODIFIED", "Tue, 04 Mar 2025 09:15:00 GMT"}};
    const FeedValidators v = FeedValidators::of(response);
    EXPECT_EQ(v.etag, "\"v1\"");
    EXPECT_EQ(v.lastModified, "Tue, 04 Mar 2025 09:15:00 GMT");
    EXPECT_TRUE(FeedValidators::of(ApiResponse{}).empty());
}

// Only short printable ASCII is sent back, each header judged on its own.
TEST(FeedValidators, OnlyShortPlainTextIsKept) {
    const struct {
        QByteArray value;
        bool plain;
    } cases[] = {
        {"\"v1\"", true},
        {"W/\"a b~\"", true},
        {QByteArray(1024, 'a'), true},
        {QByteArray(1025, 'a'), false},
        {"\"v\t1\"", false},
        {"\"v\x7f\"", false},
        {"\"v\x01\"", false},
        {"\"caf\xc3\xa9\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.left(40).toStdString());
        EXPECT_EQ(FeedValidators::isPlain(c.value), c.plain);
    }

    ApiResponse response;
    response.headers = {{"ETag", QByteArray(70'000, 'e')},
                        {"Last-Modified", "Tue, 04 Mar 2025 09:15:00 GMT"}};
    const FeedValidators v = FeedValidators::of(response);
    EXPECT_TRUE(v.etag.isEmpty());
    EXPECT_EQ(v.lastModified, "Tue, 04 Mar 2025 09:15:00 GMT");
}

TEST(FeedValidators, ConditionsFollowTheVersionKept) {
    FeedValidatorCache cache;
    EXPECT_TRUE(cache.conditionsFor(kA).empty());

    cache.remember(kA, tagged("\"v1\"", "Tue, 04 Mar 2025 09:15:00 GMT"), 10);
    const HeaderMap both = cache.conditionsFor(kA);
    EXPECT_EQ(both.value(QStringLiteral("If-None-Match")), "\"v1\"");
    EXPECT_EQ(both.value(QStringLiteral("If-Modified-Since")), "Tue, 04 Mar 2025 09:15:00 GMT");
    EXPECT_TRUE(cache.conditionsFor(kB).empty());

    // A new version replaces the old, header by header: no stale date stays.
    cache.remember(kA, tagged("\"v2\""), 10);
    const HeaderMap tagOnly = cache.conditionsFor(kA);
    EXPECT_EQ(tagOnly.size(), 1u);
    EXPECT_EQ(tagOnly.value(QStringLiteral("If-None-Match")), "\"v2\"");

    // A version without validators, or a URL forgotten, makes the next
    // download unconditional.
    cache.remember(kA, {}, 10);
    EXPECT_TRUE(cache.conditionsFor(kA).empty());
    cache.remember(kA, tagged("\"v3\""), 10);
    cache.forget(kA);
    EXPECT_TRUE(cache.conditionsFor(kA).empty());
    EXPECT_EQ(cache.size(), 0u);

    // Switched off: nothing is kept and nothing is asked.
    cache.remember(kA, tagged("\"v4\""), 10);
    cache.setEnabled(false);
    EXPECT_TRUE(cache.conditionsFor(kA).empty());
    cache.remember(kA, tagged("\"v5\""), 10);
    EXPECT_EQ(cache.size(), 0u);
    cache.setEnabled(true);
    EXPECT_TRUE(cache.conditionsFor(kA).empty());
}

TEST(FeedValidators, AtMostCapacityUrlsTheLeastRecentlyUsedLeaveFirst) {
    FeedValidatorCache cache;
    cache.remember(kA, tagged("\"a\""), 2);
    cache.remember(kB, tagged("\"b\""), 2);
    EXPECT_EQ(ifNoneMatch(cache, kA), "\"a\""); // A used after B
    cache.remember(kC, tagged("\"c\""), 2);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.conditionsFor(kB).empty());
    EXPECT_EQ(ifNoneMatch(cache, kA), "\"a\"");
    EXPECT_EQ(ifNoneMatch(cache, kC), "\"c\"");

    // A smaller capacity (fewer channels polled) trims at the next store;
    // none keeps nothing.
    cache.remember(kA, tagged("\"a2\""), 1);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(ifNoneMatch(cache, kA), "\"a2\"");
    cache.remember(kB, tagged("\"b\""), 0);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.conditionsFor(kB).empty());

    // Thousands of polls of a few feeds keep a few entries.
    for (int i = 0; i < 5000; ++i)
        cache.remember(QStringLiteral("http://feeds.test/%1.xml").arg(i % 3), tagged("\"x\""), 3);
    EXPECT_EQ(cache.size(), 3u);
}
