// Ordering of the history rows: newest publication first, rows of the same
// second in the order they were saved, rows without a publication time fixed
// in place.
#include "utils/sorting_by_dates.h"

#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vestrel;
using namespace std::chrono;

namespace {

// 2025-03-04T08:00:00Z
constexpr sys_seconds kBase = sys_days{2025y / March / 4} + 8h;

Instant utc(milliseconds sinceBase) {
    return {kBase + duration_cast<microseconds>(sinceBase), true};
}

} // namespace

TEST(CompareDateTimes, LaterToTheSecondOnly) {
    struct Case {
        const char* name;
        std::optional<Instant> a;
        std::optional<Instant> b;
        bool later;
    };
    const Case cases[] = {
        {"a one second later", utc(1s), utc(0s), true},
        {"a earlier", utc(0s), utc(1s), false},
        {"same instant", utc(0s), utc(0s), false},
        {"same second, a 900 ms later", utc(900ms), utc(0ms), false},
        {"next second by 1 ms", utc(1000ms), utc(999ms), true},
        {"a absent", std::nullopt, utc(0s), false},
        {"b absent", utc(0s), std::nullopt, false},
        {"both absent", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareDateTimes(c.a, c.b), c.later) << c.name;
}

TEST(CompareDateTimes, ReadsEachInstantInItsOwnRepresentation) {
    // One hour ahead of UTC: 09:30 local is 08:30 UTC. Its calendar fields,
    // taken as UTC, make it later than a UTC instant at 09:00.
    test::ZoneGuard zone("Europe/Berlin");
    const Instant local = utc(30min).toLocal();
    EXPECT_TRUE(compareDateTimes(local, utc(1h)));
    EXPECT_FALSE(compareDateTimes(utc(1h), local));
    EXPECT_FALSE(compareDateTimes(local.toUtc(), utc(1h)));
}

TEST(SortRssItemsHistory, OrdersAsTheStableBubbleSortReversed) {
    // Rows come as the view model hands them over: the larger id first.
    // A row is (id, publication time in minutes after 08:00, or none).
    struct Row {
        qint64 id;
        std::optional<int> minute;
    };
    struct Case {
        const char* name;
        std::vector<Row> input;
        std::vector<qint64> expectedIds;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"09:00, 11:00, 10:00 saved in that order", {{3, 120}, {2, 180}, {1, 60}}, {2, 3, 1}},
        {"same second: the earlier-saved row first", {{2, 60}, {1, 60}}, {1, 2}},
        {"three rows of one second around another",
         {{4, 0}, {3, 0}, {2, 30}, {1, 0}},
         {2, 1, 3, 4}},
        {"a row without a time is a barrier: 12:00 stays behind it",
         {{3, 240}, {2, std::nullopt}, {1, 60}},
         {1, 2, 3}},
        {"each side of a barrier sorted on its own",
         {{5, 180}, {4, 60}, {3, std::nullopt}, {2, 240}, {1, 0}},
         {2, 1, 3, 5, 4}},
        {"only rows without a time: reversed", {{2, std::nullopt}, {1, std::nullopt}}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<RSSHistoryItemTableData> rows;
        for (const Row& r : c.input) {
            RSSHistoryItemTableData row;
            row.id = r.id;
            if (r.minute)
                // Sub-second parts differ so that only the second counts.
                row.rssPubDate = utc(minutes(*r.minute) + milliseconds(r.id * 100));
            rows.push_back(row);
        }
        std::vector<qint64> ids;
        for (const RSSHistoryItemTableData& row : sortRssItemsHistory(rows))
            ids.push_back(row.id);
        EXPECT_EQ(ids, c.expectedIds) << c.name;
    }
}
