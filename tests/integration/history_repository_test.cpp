/*
 * Exercises the history repository on a real SQLite file. Each test builds a Fixture, which opens
 * the repository and a raw connection on the same fresh history.db. Rows are seeded and stored
 * column types are inspected through raw SQL, while repository calls are driven to completion with
 * run(). The tests check that a saved row reads back with times cut to whole seconds and returned
 * as local instants, that each save trims the table to about 50 rows, that delete-all leaves ids
 * growing, that an update by id works and a null id is refused, and that operations started
 * together finish in order.
 */
#include "history_test_support.h"
#include "support/test_env.h"

#include "repository/history_repository.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace vestrel::test {
namespace {

const QString kTable = QStringLiteral("r_s_s_history_item_table");

// A repository on a fresh file whose table already exists, plus a raw view of it.
struct Fixture {
    DataDir dir;
    QString file = dir.file(QStringLiteral("history.db"));
    HistoryRepository repository{file};
    RawDb raw{file};

    // A count is run first so the table exists before seed inserts through the raw connection.
    Fixture() { run(repository.getRowCount()); }

    void seed(int rows) const {
        // One transaction for the whole seed, so up to 60 inserts commit together; on a fresh
        // table they take ids 1 to n.
        raw.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < rows; ++i)
            raw.exec(QStringLiteral("INSERT INTO r_s_s_history_item_table (rss_title) VALUES (?)"),
                     {QStringLiteral("seed %1").arg(i)});
        raw.exec(QStringLiteral("COMMIT"));
    }
    // Ids in the repository's own order; the tests treat front() as the oldest row and back() as
    // the newest.
    std::vector<qint64> ids() {
        std::vector<qint64> out;
        for (const auto& row : run(repository.getHistoryItems()))
            out.push_back(row.id);
        return out;
    }
};

TEST(HistoryRepository, SavedRowReadsBackWithWholeLocalSeconds) {
    Fixture f;
    // The 750 ms fraction is dropped on save, so the stored value is the whole second in
    // publishedSecond.
    const QDateTime published(QDate(2024, 3, 5), QTime(8, 15, 0, 750), Qt::UTC);
    const qint64 publishedSecond =
        QDateTime(QDate(2024, 3, 5), QTime(8, 15, 0), Qt::UTC).toSecsSinceEpoch();
    // 1709626510.123456 s since the epoch; the row keeps only 1709626510.
    const Instant retrieved =
        Instant{Instant::TimePoint(std::chrono::microseconds(1'709'626'510'123'456)), true};

    RSSHistoryItemTableCompanion row = sampleRow(QStringLiteral("Flood warning"));
    row.rssPubDate = Instant::fromQDateTime(published);
    row.rssLink = QStringLiteral("https://alerts.example.test/items/1");
    row.retrievedDate = retrieved;
    row.desktopUuid = QString(); // a null QString is still text, not NULL
    row.localIpAddress = QStringLiteral("");
    row.hostname = QStringLiteral("desk-12");
    row.timezone = QStringLiteral("UTC");
    // An explicit null, which the stored row must show as typeof 'null', unlike the empty or null
    // QStrings above.
    row.userName = Value<QString>::null();

    const qint64 id = run(f.repository.saveHistoryItem(row));
    EXPECT_EQ(id, 1);

    const auto stored = f.raw.rows(
        QStringLiteral("SELECT rss_pub_date, typeof(rss_pub_date), retrieved_date, "
                       "typeof(desktop_uuid), typeof(local_ip_address), typeof(user_name), "
                       "created_date_with_zone_timezone IS NULL, "
                       "modified_date_with_zone_timezone IS NULL, "
                       "retrieved_date_with_zone_timezone IS NULL, "
                       "rss_pub_date_with_zone_timezone IS NULL FROM r_s_s_history_item_table"));
    ASSERT_EQ(stored.size(), 1u);
    // The date columns are integers, both the null QString and the empty string are stored as
    // text, user_name is NULL, and the four zone-timezone columns were never written.
    EXPECT_EQ(stored[0], QVariantList({publishedSecond, QStringLiteral("integer"), 1709626510,
                                       QStringLiteral("text"), QStringLiteral("text"),
                                       QStringLiteral("null"), 1, 1, 1, 1}));

    RSSHistoryItemTableData expected;
    expected.id = id;
    expected.rssUrl = QStringLiteral("https://feeds.example.test/channel-7.xml");
    // Read back as a local instant of the same second, not as the UTC value that was saved.
    expected.rssPubDate = Instant::fromSecondsSinceEpochLocal(publishedSecond);
    expected.rssGuid = QStringLiteral("guid-Flood warning");
    expected.rssTitle = QStringLiteral("Flood warning");
    expected.rssLink = QStringLiteral("https://alerts.example.test/items/1");
    expected.retrievedDate = Instant::fromSecondsSinceEpochLocal(1709626510);
    expected.action = QStringLiteral("displayed");
    expected.channel = 7;
    // The null QString saved for desktopUuid comes back as an empty string.
    expected.desktopUuid = QStringLiteral("");
    expected.localIpAddress = QStringLiteral("");
    expected.hostname = QStringLiteral("desk-12");
    expected.timezone = QStringLiteral("UTC");

    const auto rows = run(f.repository.getHistoryItems());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expected) << rows[0].toString().toStdString();
    EXPECT_FALSE(rows[0].rssPubDate->isUtc);
    // The same instant, now expressed in local time.
    EXPECT_EQ(rows[0].rssPubDate->toQDateTime(),
              QDateTime(QDate(2024, 3, 5), QTime(8, 15, 0), Qt::UTC).toLocalTime());

    const QString text = rows[0].toString();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("RSSHistoryItemTableData(id: 1, rssUrl: "
                                       "https://feeds.example.test/channel-7.xml, rssPubDate: ")))
        << text.toStdString();
    EXPECT_TRUE(
        text.endsWith(QStringLiteral(", rssPubDateWithZoneTimezone: null, userName: null)")))
        << text.toStdString();
}

// Before each save the table is trimmed by one row once it holds more than 50.
TEST(HistoryRepository, SaveKeepsTheTableShort) {
    struct Case {
        int seeded;
        qint64 countAfterFirst, countAfterSecond;
        qint64 oldestAfterFirst, oldestAfterSecond;
    };
    // Worked through for seeded 50: the first save sees 50 rows and trims nothing, giving 51 with
    // oldest id 1; the second sees 51, removes id 1, and leaves 51 with oldest 2. For 60, each
    // save removes one row before inserting, so the count stays 60.
    for (const Case c : {Case{50, 51, 51, 1, 2}, Case{51, 51, 51, 2, 3}, Case{60, 60, 60, 2, 3}}) {
        SCOPED_TRACE(c.seeded);
        Fixture f;
        f.seed(c.seeded);

        const qint64 first = run(f.repository.saveHistoryItem(sampleRow("one")));
        EXPECT_EQ(first, c.seeded + 1);
        EXPECT_EQ(run(f.repository.getRowCount()), c.countAfterFirst);
        EXPECT_EQ(f.ids().front(), c.oldestAfterFirst);

        const qint64 second = run(f.repository.saveHistoryItem(sampleRow("two")));
        EXPECT_EQ(second, c.seeded + 2);
        EXPECT_EQ(run(f.repository.getRowCount()), c.countAfterSecond);
        const auto ids = f.ids();
        EXPECT_EQ(ids.front(), c.oldestAfterSecond);
        EXPECT_EQ(ids.back(), second);
    }
}

TEST(HistoryRepository, DeleteAllEmptiesTheTableAndIdsKeepGrowing) {
    Fixture f;
    EXPECT_TRUE(run(f.repository.getHistoryItems()).empty());
    for (const char* title : {"a", "b", "c"})
        run(f.repository.saveHistoryItem(sampleRow(title)));

    run(f.repository.deleteAllHistory());
    EXPECT_EQ(run(f.repository.getRowCount()), 0);
    EXPECT_TRUE(run(f.repository.getHistoryItems()).empty());
    // Clearing rows leaves the schema version in place.
    EXPECT_EQ(f.raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);

    // Three rows were saved and deleted, yet the next id is 4, not 1.
    EXPECT_EQ(run(f.repository.saveHistoryItem(sampleRow("d"))), 4);
    run(f.repository.removeOldestEntry());
    run(f.repository.removeOldestEntry()); // on an empty table: nothing
    EXPECT_EQ(run(f.repository.getRowCount()), 0);
}

TEST(HistoryRepository, GivenIdUpdatesThatRowAndNullIdIsRefused) {
    Fixture f;
    f.seed(51);

    RSSHistoryItemTableCompanion update;
    update.id = qint64(5);
    update.rssTitle = QStringLiteral("replaced");
    // The trim runs before updates too, so the 51 seeded rows drop to 50 even though no row is
    // added.
    EXPECT_EQ(run(f.repository.saveHistoryItem(update)), 5);
    // The count found 51 rows, so id 1 went; id 5 was updated in place.
    EXPECT_EQ(run(f.repository.getRowCount()), 50);
    EXPECT_EQ(f.raw.rows(QStringLiteral("SELECT rss_title FROM r_s_s_history_item_table WHERE "
                                        "id = 5")),
              std::vector<QVariantList>({{QStringLiteral("replaced")}}));

    f.seed(1); // back to 51 rows, the oldest being id 2
    RSSHistoryItemTableCompanion invalid = sampleRow("bad");
    invalid.id = Value<qint64>::null();
    // failureOf turns the failed save into its error text, which must name the id field.
    const QString failure = run(failureOf(f.repository.saveHistoryItem(invalid)));
    EXPECT_TRUE(failure.contains(QStringLiteral("id"))) << failure.toStdString();
    // Refused before any statement: nothing inserted, and the oldest row is still there.
    EXPECT_EQ(run(f.repository.getRowCount()), 51);
    EXPECT_EQ(f.ids().front(), 2);
}

// Operations started together see the table in the order they were sent.
TEST(HistoryRepository, ConcurrentOperationsCompleteInOrder) {
    Fixture f;
    f.seed(3);
    std::vector<int> order;
    std::vector<qint64> counts;
    std::vector<std::size_t> sizes;

    // Each step is appended to order only after its await resumes, so order records the completion
    // sequence.
    auto count = [&](int step) -> QCoro::Task<> {
        counts.push_back(co_await f.repository.getRowCount());
        order.push_back(step);
    };
    auto items = [&](int step) -> QCoro::Task<> {
        sizes.push_back((co_await f.repository.getHistoryItems()).size());
        order.push_back(step);
    };
    auto clear = [&](int step) -> QCoro::Task<> {
        co_await f.repository.deleteAllHistory();
        order.push_back(step);
    };
    // All five tasks are started before any is awaited, so they are in flight together.
    std::vector<QCoro::Task<>> started;
    started.push_back(count(0));
    started.push_back(items(1));
    started.push_back(clear(2));
    started.push_back(count(3));
    started.push_back(items(4));
    run([&]() -> QCoro::Task<> {
        for (auto& task : started)
            co_await task;
    }());

    EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4}));
    // The count and items started after clear see the emptied table: 3 before it, 0 after.
    EXPECT_EQ(counts, std::vector<qint64>({3, 0}));
    EXPECT_EQ(sizes, std::vector<std::size_t>({3, 0}));
}

} // namespace
} // namespace vestrel::test
