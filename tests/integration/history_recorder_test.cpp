// The notification queue on its default surroundings: the history recorder
// writing history.db, the upload outbox and the store of shown guids in a
// fresh data folder, the configuration and device data held by the client,
// and uploads to an unset server, which fail quietly but leave each attempt's
// "POST" record in the log.
#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "network/history_uploader.h"
#include "network/rss_feed_service.h"
#include "repository/history_repository.h"
#include "repository/upload_outbox.h"
#include "support/silent_player.h"

#include "integration/history_test_support.h"
#include "support/queue_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

using namespace vestrel;
using namespace std::chrono;
using test::channel;
using test::run;

namespace {

using Row = std::pair<QString, QString>; // guid, action

class QueueRecordingTest : public ::testing::Test {
protected:
    QueueRecordingTest() {
        setUp(queue);

        ConfigModel config;
        config.channels = {channel(1, QStringLiteral("siren")), channel(2, std::nullopt)};
        ConfigManager::instance().config = config;

        DeviceDataManager& device = DeviceDataManager::instance();
        device.uuid = QStringLiteral("uuid-1");
        device.ip = QStringLiteral("10.0.0.5");
        device.hostName = QStringLiteral("desk-7");
        device.username = QStringLiteral("alice");
    }

    void setUp(NotificationQueue& q) {
        q.setAudioPlayer(std::make_unique<test::SilentPlayer>());
        q.nowUtc = [this] {
            return now;
        };
    }

    RssItemModel aged(const QString& guid, Instant::TimePoint::duration age) const {
        RssItemModel m;
        m.channelId = 1;
        m.channelName = QStringLiteral("Channel");
        m.rssUrl = QStringLiteral("https://alerts.example.test/rss/1");
        m.title = QStringLiteral("Title ") + guid;
        m.description = QStringLiteral("<p>Text</p>");
        m.link = QStringLiteral("https://alerts.example.test/a/") + guid;
        m.guid = guid;
        m.pubDate = {now.time - age, true};
        m.retrievedDate = now;
        m.timezone = QStringLiteral("UTC");
        return m;
    }

    void offer(std::vector<RssItemModel> items) { run(queue.addNotifications(std::move(items))); }
    void dismiss() { run(queue.endCurrentNotification()); }

    std::vector<Row> history() {
        std::vector<Row> rows;
        for (const RSSHistoryItemTableData& r :
             run(HistoryRepository::instance().getHistoryItems()))
            rows.emplace_back(r.rssGuid.value_or(QString()), r.action.value_or(QString()));
        return rows;
    }

    // Upload attempts of records of `guid`, as their logged bodies.
    static std::vector<QString> uploads(const QString& guid) {
        std::vector<QString> bodies;
        for (const LogRecord& r :
             test::recordsContaining(QStringLiteral("\"rss_guid\":\"%1\"").arg(guid)))
            if (r.message.startsWith(QLatin1String("POST:")))
                bodies.push_back(r.message);
        return bodies;
    }

    QString currentGuid() const {
        return queue.currentNotification ? queue.currentNotification->guid : QString();
    }

    test::DataDir data;
    Instant now = Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC));
    NotificationQueue& queue = NotificationQueue::instance();
};

// What the client gives the queue: the last channel with the item's channel id
// in the configuration held, the device data, and the history endpoint.
TEST_F(QueueRecordingTest, DefaultEnvironmentReadsTheClientsSettings) {
    const NotificationQueue::Environment env = NotificationQueue::defaultEnvironment();
    ConfigModel config;
    config.channels = {channel(7, QStringLiteral("alarm")), channel(2, std::nullopt),
                       channel(7, QStringLiteral("chime"))};
    ConfigManager::instance().config = config;
    ASSERT_TRUE(env.windowConfig(7));
    EXPECT_EQ(env.windowConfig(7)->audio, QStringLiteral("chime"));
    ASSERT_TRUE(env.windowConfig(2));
    EXPECT_FALSE(env.windowConfig(2)->audio);
    EXPECT_FALSE(env.windowConfig(99));
    ConfigManager::instance().config.reset();
    EXPECT_FALSE(env.windowConfig(7));

    const DeviceIdentity device = env.device();
    EXPECT_EQ(device.uuid, QStringLiteral("uuid-1"));
    EXPECT_EQ(device.ip, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(device.hostName, QStringLiteral("desk-7"));
    EXPECT_EQ(device.username, QStringLiteral("alice"));
    EXPECT_EQ(env.uploadUrl(QStringLiteral("uuid-1")),
              RssFeedService::historyUploadUrl(QStringLiteral("uuid-1")));
}

// Each record reaches history.db, the store of shown guids (a file only the
// user can read) and the backend.
TEST_F(QueueRecordingTest, RecordGoesToTheHistoryTheStoreAndTheBackend) {
    offer({aged(QStringLiteral("a"), 1min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    EXPECT_EQ(history(), (std::vector<Row>{{"a", "displayed"}}));
    ASSERT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("a")).size() == 1; }));
    const QString body = uploads(QStringLiteral("a"))[0];
    EXPECT_TRUE(body.contains(QLatin1String("\"action\":\"displayed\"")));
    EXPECT_TRUE(body.contains(QLatin1String("\"zone\":\"UTC\"")));
    EXPECT_TRUE(body.contains(QLatin1String("desktop_uuid=uuid-1")));
    const auto stored = [&] {
        test::RawDb raw(data.file(QStringLiteral("shown_guids.db")));
        return raw.rows(QStringLiteral("SELECT guid, kind FROM shown_guids"));
    };
    ASSERT_TRUE(test::waitUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored(), (std::vector<QVariantList>{{"a", "displayed"}}));
    EXPECT_EQ(test::fileMode(data.file(QStringLiteral("shown_guids.db"))), 0600u);
}

// A history that cannot be made at all (its folder cannot be created): alerts
// are still shown, every record is still uploaded, and the failure is reported
// once, not per record.
TEST_F(QueueRecordingTest, HistoryThatCannotBeMadeNeitherStopsAlertsNorUploads) {
    data.write(QStringLiteral("blocked"), "a file where the data folder should be");
    qputenv("VESTREL_DATA_DIR", data.file(QStringLiteral("blocked/Vestrel")).toUtf8());

    offer({aged(QStringLiteral("a"), 1min), aged(QStringLiteral("b"), 1min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    EXPECT_FALSE(queue.isProcessing);
    EXPECT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("a")).size() == 1; }));
    // Everything said about it names the folder that cannot be made.
    const QString folder = QStringLiteral("blocked/Vestrel");
    const std::size_t reported = test::recordsContaining(folder).size();
    EXPECT_GE(reported, 1u);

    // An "ignored" record failing does not end the pass either.
    now.time += 40min;
    offer({aged(QStringLiteral("c"), 0min)});
    dismiss();
    EXPECT_EQ(currentGuid(), QStringLiteral("c"));
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_FALSE(queue.isProcessing);
    EXPECT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("c")).size() == 1; }));
    ASSERT_EQ(uploads(QStringLiteral("b")).size(), 1u);
    EXPECT_TRUE(uploads(QStringLiteral("b"))[0].contains(QLatin1String("\"action\":\"ignored\"")));
    QStringList said;
    for (const LogRecord& r : test::recordsContaining(folder))
        said << r.message + QStringLiteral(": ") + r.error;
    EXPECT_EQ(std::size_t(said.size()), reported) << "reported again for a later record:\n"
                                                  << said.join(u'\n').toStdString();
}

// A run killed after keeping a record for upload, before finishing it (its
// history row written or not): the next start writes the row once and keeps
// the guid, so the item is neither shown nor recorded again, and the record
// is left to be sent.
TEST_F(QueueRecordingTest, RecordsAKilledRunLeftUnfinishedAreFinishedOnceAtStart) {
    for (const bool rowWritten : {false, true}) {
        const QString guid =
            rowWritten ? QStringLiteral("row-written") : QStringLiteral("row-lost");
        SCOPED_TRACE(guid.toStdString());
        const RssItemModel shown = aged(guid, 1min);
        const RSSHistoryItemTableCompanion row =
            historyRowOf(shown, QStringLiteral("displayed"),
                         {QStringLiteral("uuid-1"), QStringLiteral("10.0.0.5"),
                          QStringLiteral("desk-7"), QStringLiteral("alice")});
        UploadOutbox& outbox = HistoryUploader::instance().outbox();
        const QByteArray body = uploadRecordOf(row).toJsonText();
        run(outbox.add(QStringLiteral("http://127.0.0.1:9/demo/notif-history/"), body, 1000,
                       encodeHistoryRow(row)));
        if (rowWritten)
            run(HistoryRepository::instance().saveHistoryItem(row));

        NotificationQueue restarted;
        setUp(restarted);
        run(restarted.restoreStored());
        const std::vector<Row> rows = history();
        EXPECT_EQ(std::count(rows.begin(), rows.end(), Row{guid, QStringLiteral("displayed")}), 1);
        const std::vector<RSSHistoryItemTableData> stored =
            run(HistoryRepository::instance().getHistoryItems());
        const RSSHistoryItemTableData& last = stored.back();
        EXPECT_EQ(last.userName, QStringLiteral("alice"));
        EXPECT_EQ(last.retrievedDate->secondsSinceEpoch(), now.secondsSinceEpoch());
        EXPECT_TRUE(run(outbox.pending()).empty());
        bool kept = false;
        for (const UploadOutbox::Entry& entry : run(outbox.entries()))
            kept = kept || entry.body == body;
        EXPECT_TRUE(kept);

        QCoro::Task<> offered = restarted.addNotifications({aged(guid, 2min)});
        run(std::move(offered));
        EXPECT_FALSE(restarted.currentNotification);
        EXPECT_EQ(history().size(), rows.size());
    }
}

// A store of shown guids that is not one (random bytes, a foreign table) is
// moved aside and replaced; the queue goes on and remembers in the new one.
TEST_F(QueueRecordingTest, UnusableStoreOfShownGuidsIsReplaced) {
    data.write(QStringLiteral("shown_guids.db"), QByteArray(4096, '\x5a'));
    offer({aged(QStringLiteral("a"), 1min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    const auto stored = [&] {
        test::RawDb raw(data.file(QStringLiteral("shown_guids.db")));
        return raw.rows(QStringLiteral("SELECT guid FROM shown_guids"));
    };
    EXPECT_TRUE(test::waitUntil([&] { return stored().size() == 1; }));
    const QStringList aside =
        QDir(data.path()).entryList({QStringLiteral("shown_guids.db.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(data.read(aside.front()), QByteArray(4096, '\x5a'));
    EXPECT_EQ(test::recordsContaining(QStringLiteral("moved aside as ") + aside.front()).size(),
              1u);
}

} // namespace
