#include "utils/instant.h"

#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <ctime>

using namespace vestrel;
using namespace std::chrono;

namespace {

using test::ZoneGuard;

// 2025-03-04T08:15:00Z
constexpr sys_seconds kBase = sys_days{2025y / March / 4} + 8h + 15min;

Instant utcAt(microseconds sinceBase) {
    return {kBase + sinceBase, true};
}

} // namespace

TEST(Instant, IsoTextRule) {
    const ZoneGuard zone("<+01>-1"); // one hour ahead of UTC, no daylight saving
    struct Case {
        Instant instant;
        const char* iso;
    };
    const Case cases[] = {
        {utcAt(0us), "2025-03-04T08:15:00.000Z"},
        {utcAt(62s + 123456us), "2025-03-04T08:16:02.123456Z"},
        {utcAt(62s + 120000us), "2025-03-04T08:16:02.120Z"},
        {utcAt(62s + 7us), "2025-03-04T08:16:02.000007Z"},
        {utcAt(0us).toLocal(), "2025-03-04T09:15:00.000"},
        {utcAt(62s + 123456us).toLocal(), "2025-03-04T09:16:02.123456"},
        {utcAt(15h + 45min).toLocal(), "2025-03-05T01:00:00.000"},
        // Before the epoch the fraction still counts forward from the whole second.
        {Instant{sys_time<microseconds>(-1us), true}, "1969-12-31T23:59:59.999999Z"},
        {Instant{sys_time<microseconds>(-1500us), true}, "1969-12-31T23:59:59.998500Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.instant.toIso8601(), QString::fromLatin1(c.iso)) << c.iso;
}

TEST(Instant, SecondsMicrosecondsAndLocalSeconds) {
    const ZoneGuard zone("<+01>-1");
    EXPECT_EQ(utcAt(750ms).secondsSinceEpoch(), kBase.time_since_epoch().count());
    const Instant beforeEpoch{sys_time<microseconds>(-1us), true};
    EXPECT_EQ(beforeEpoch.secondsSinceEpoch(), -1);
    EXPECT_EQ(beforeEpoch.microsecond(), 999);
    EXPECT_EQ(utcAt(62s + 123456us).microsecond(), 456);

    // A stored whole second reads back as that moment held as local time.
    const Instant stored = Instant::fromSecondsSinceEpochLocal(utcAt(750ms).secondsSinceEpoch());
    EXPECT_FALSE(stored.isUtc);
    EXPECT_TRUE(stored.isAtSameMomentAs(utcAt(0us)));
    EXPECT_EQ(stored.toIso8601(), "2025-03-04T09:15:00.000");
    EXPECT_THROW(Instant::fromSecondsSinceEpochLocal(std::numeric_limits<qint64>::max()),
                 std::out_of_range);
}

TEST(Instant, QDateTimeConversionKeepsRepresentation) {
    const ZoneGuard zone("<+01>-1");
    const Instant utc = utcAt(62s + 123456us);
    const QDateTime asUtc = utc.toQDateTime();
    EXPECT_EQ(asUtc.timeSpec(), Qt::UTC);
    EXPECT_EQ(asUtc.toString(Qt::ISODateWithMs), "2025-03-04T08:16:02.123Z");

    const QDateTime asLocal = utc.toLocal().toQDateTime();
    EXPECT_EQ(asLocal.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(asLocal.time(), QTime(9, 16, 2, 123));

    // Back from QDateTime: the microseconds beyond the millisecond are gone.
    EXPECT_EQ(Instant::fromQDateTime(asUtc), utcAt(62s + 123000us));
    EXPECT_EQ(Instant::fromQDateTime(asLocal), utcAt(62s + 123000us).toLocal());
    const QDateTime offset(QDate(2025, 3, 4), QTime(9, 15), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(Instant::fromQDateTime(offset), utcAt(0us));
    EXPECT_THROW(Instant::fromQDateTime(QDateTime()), std::invalid_argument);
}

TEST(Instant, ComparisonByMomentAndRepresentation) {
    EXPECT_LT(utcAt(1us), utcAt(2us));
    EXPECT_LT(utcAt(1us).toLocal(), utcAt(2us));
    EXPECT_NE(utcAt(0us), utcAt(0us).toLocal());
    EXPECT_TRUE(utcAt(0us).isAtSameMomentAs(utcAt(0us).toLocal()));
    EXPECT_EQ(utcAt(5us).toLocal().toUtc(), utcAt(5us));
}

TEST(Instant, LocalDateTimeTextRoundTrip) {
    const ZoneGuard zone("<+01>-1");
    struct Case {
        Instant instant;
        const char* text;
    };
    const Case cases[] = {
        {utcAt(0us), "2025-03-04 09:15:00.000"},
        {utcAt(62s + 123456us).toLocal(), "2025-03-04 09:16:02.123456"},
        {utcAt(62s + 120000us), "2025-03-04 09:16:02.120"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.instant.toLocalDateTimeText(), QString::fromLatin1(c.text)) << c.text;
        const auto parsed = Instant::parseLocalDateTime(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_FALSE(parsed->isUtc);
        EXPECT_TRUE(parsed->isAtSameMomentAs(c.instant)) << c.text;
    }
    const auto padded = Instant::parseLocalDateTime("2025-03-04 09:16:02.120000");
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(*padded, utcAt(62s + 120000us).toLocal());

    for (const char* bad : {
             "",
             "2025-03-04T09:15:00.000",
             "2025-03-04 09:15:00",
             "2025-03-04 09:15:00.00",
             "2025-03-04 09:15:00.0000",
             "2025-03-04 09:15:00.000Z",
             "2025-03-04 09:15:00.000+01:00",
             " 2025-03-04 09:15:00.000",
             "2025-03-04 09:15:00.000\n",
             "2025-3-04 09:15:00.000",
             "2025-13-04 09:15:00.000",
             "2025-02-29 09:15:00.000",
             "2025-03-04 24:00:00.000",
             "2025-03-04 09:60:00.000",
             "0000-01-01 00:00:00.000",
             "2025-03-04 09:15:0x.000",
         })
        EXPECT_FALSE(Instant::parseLocalDateTime(QString::fromLatin1(bad)).has_value()) << bad;
    // Digits of other scripts are not digits here.
    EXPECT_FALSE(
        Instant::parseLocalDateTime(QString::fromUtf8("2025-03-04 09:15:00.\u0661\u0662\u0663"))
            .has_value());
}

TEST(Instant, LocalTimeSkippedByDaylightSavingIsRejected) {
    const ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3"); // 02:00 -> 03:00 on 2025-03-30
    EXPECT_FALSE(Instant::parseLocalDateTime("2025-03-30 02:30:00.000").has_value());
    const auto after = Instant::parseLocalDateTime("2025-03-30 03:30:00.000");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->toUtc().toIso8601(), "2025-03-30T01:30:00.000Z");
}
