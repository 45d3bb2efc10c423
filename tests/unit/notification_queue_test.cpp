#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "network/history_uploader.h"
#include "repository/history_repository.h"
#include "repository/upload_outbox.h"
#include "utils/async.h"
#include "utils/change_notifier.h"

#include "integration/history_test_support.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// FFmpeg, below Qt's media backend, keeps a few bytes of its own for the life of
// the process once a media player has been made.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libavutil.so\n";
}
#endif

static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using namespace vestrel;
using namespace std::chrono;
using test::run;

namespace {

using Row = std::pair<QString, QString>; // guid, action

// Records every call; play can be made to fail or to hang until released.
class FakeAudioPlayer : public AudioPlayer {
public:
    struct State {
        std::vector<QString> calls;
        bool playing = false;
        bool failPlay = false;
        bool hangPlay = false;
        ChangeNotifier unblock;
    };

    explicit FakeAudioPlayer(std::shared_ptr<State> state)
        : m_state(std::move(state)) {}

    QCoro::Task<> setLoop(bool loop) override {
        m_state->calls.push_back(loop ? QStringLiteral("loop") : QStringLiteral("no loop"));
        co_return;
    }
    QCoro::Task<> play(QString assetPath) override {
        std::shared_ptr<State> state = m_state;
        state->calls.push_back(QStringLiteral("play ") + assetPath);
        if (state->failPlay)
            throw std::runtime_error("no audio device");
        if (state->hangPlay)
            co_await qCoro(&state->unblock, &ChangeNotifier::changed);
        state->playing = true;
    }
    QCoro::Task<> release() override {
        m_state->calls.push_back(QStringLiteral("release"));
        m_state->playing = false;
        co_return;
    }
    bool isPlaying() const override { return m_state->playing; }

private:
    std::shared_ptr<State> m_state;
};

NotificationWindowConfigModel window(std::optional<QString> audio) {
    NotificationWindowConfigModel config;
    config.audio = std::move(audio);
    config.title = QStringLiteral("Alert");
    return config;
}

ChannelModel channel(std::int64_t id, std::optional<QString> audio) {
    ChannelModel c;
    c.id = id;
    c.channelName = QStringLiteral("Channel %1").arg(id);
    c.rssUrl = QStringLiteral("https://alerts.example.test/rss/%1").arg(id);
    c.rssPullInterval = 30;
    c.notificationWindowConfig = window(std::move(audio));
    return c;
}

// The queue on a fake clock and a fake player, with history.db in a fresh data
// folder. Uploads go to an unset server and fail quietly, but each attempt
// leaves its "POST" record in the log.
class NotificationQueueTest : public ::testing::Test {
protected:
    NotificationQueueTest() {
        queue.setAudioPlayer(std::make_unique<FakeAudioPlayer>(audio));
        queue.nowUtc = [this] {
            return now;
        };
        queue.setAudioTimeout(500ms);

        ConfigModel config;
        config.channels = {channel(1, QStringLiteral("siren")), channel(2, std::nullopt)};
        ConfigManager::instance().config = config;

        DeviceDataManager& device = DeviceDataManager::instance();
        device.uuid = QStringLiteral("uuid-1");
        device.ip = QStringLiteral("10.0.0.5");
        device.hostName = QStringLiteral("desk-7");
        device.username = QStringLiteral("alice");
    }

    ~NotificationQueueTest() override {
        // Let a hung fake operation finish before the fixture goes away.
        audio->unblock.notifyListeners();
    }

    RssItemModel item(const QString& guid, Instant::TimePoint published,
                      std::int64_t channelId = 1) const {
        RssItemModel m;
        m.channelId = channelId;
        m.channelName = QStringLiteral("Channel");
        m.rssUrl = QStringLiteral("https://alerts.example.test/rss/1");
        m.title = QStringLiteral("Title ") + guid;
        m.description = QStringLiteral("<p>Text</p>");
        m.link = QStringLiteral("https://alerts.example.test/a/") + guid;
        m.guid = guid;
        m.pubDate = {published, true};
        m.retrievedDate = now;
        m.timezone = QStringLiteral("UTC");
        return m;
    }

    // Published `age` before now.
    RssItemModel aged(const QString& guid, Instant::TimePoint::duration age,
                      std::int64_t channelId = 1) const {
        return item(guid, now.time - age, channelId);
    }

    // Offers items the way feed polling does, one feed at once, then waits
    // until all of them have been dealt with.
    void offer(std::vector<RssItemModel> items) { run(queue.addNotifications(std::move(items))); }

    // What the alert view does when an alert ends.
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

    std::vector<QString> queuedGuids() const {
        std::vector<QString> guids;
        for (const RssItemModel& m : queue.queue)
            guids.push_back(m.guid);
        return guids;
    }

    QString currentGuid() const {
        return queue.currentNotification ? queue.currentNotification->guid : QString();
    }

    test::DataDir data;
    Instant now = Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC));
    std::shared_ptr<FakeAudioPlayer::State> audio = std::make_shared<FakeAudioPlayer::State>();
    NotificationQueue& queue = NotificationQueue::instance();
};

TEST_F(NotificationQueueTest, ShowsOneItemAtATimeAndTheNextAfterDismissal) {
    // What the presenter sees on each notification.
    std::vector<QString> presented;
    QObject::connect(&queue, &ChangeNotifier::changed, [&] {
        if (queue.needToUpdateTheView && queue.currentNotification)
            presented.push_back(queue.currentNotification->guid);
    });

    // Feed polling offers a whole feed before any item is examined.
    QCoro::Task<> first = queue.addNotification(aged(QStringLiteral("a"), 2min));
    QCoro::Task<> second = queue.addNotification(aged(QStringLiteral("b"), 1min));
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_FALSE(queue.currentNotification);
    run(std::move(first));
    run(std::move(second));

    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    EXPECT_EQ(queuedGuids(), std::vector<QString>{QStringLiteral("b")});
    EXPECT_TRUE(queue.isDisplayingNotification);
    EXPECT_TRUE(queue.needToUpdateTheView);
    ASSERT_FALSE(presented.empty());
    EXPECT_EQ(presented.front(), QStringLiteral("a"));
    EXPECT_FALSE(queue.isProcessing);
    ASSERT_TRUE(queue.windowConfig);
    EXPECT_EQ(queue.windowConfig->audio, QStringLiteral("siren"));
    EXPECT_EQ(history(), (std::vector<Row>{{"a", "displayed"}}));
    ASSERT_EQ(uploads(QStringLiteral("a")).size(), 1u);
    EXPECT_TRUE(
        uploads(QStringLiteral("a"))[0].contains(QLatin1String("\"action\":\"displayed\"")));
    EXPECT_TRUE(uploads(QStringLiteral("a"))[0].contains(QLatin1String("\"zone\":\"UTC\"")));
    EXPECT_TRUE(uploads(QStringLiteral("a"))[0].contains(QLatin1String("desktop_uuid=uuid-1")));

    // A trigger while "a" is displayed shows nothing else.
    run(queue.tryShowNextNotification());
    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return audio->calls.size() >= 2; }));

    // The presenter hides its window once the alert has ended, before the
    // next pass.
    bool hidden = false;
    run(queue.endCurrentNotification([&] {
        hidden = true;
        EXPECT_FALSE(queue.currentNotification);
        EXPECT_FALSE(queue.isDisplayingNotification);
        ASSERT_TRUE(queue.windowConfig) << "kept until the next item becomes current";
        EXPECT_EQ(queue.windowConfig->audio, QStringLiteral("siren"));
        EXPECT_EQ(queuedGuids(), std::vector<QString>{QStringLiteral("b")});
    }));
    EXPECT_TRUE(hidden);
    EXPECT_EQ(currentGuid(), QStringLiteral("b"));
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_EQ(history(), (std::vector<Row>{{"a", "displayed"}, {"b", "displayed"}}));
    EXPECT_EQ(queue.displayedNotifications.size(), 2u);

    // The sound of "a" is released before "b" starts its own.
    ASSERT_TRUE(test::waitUntil([&] { return audio->calls.size() >= 5; }));
    QTest::qWait(50);
    const std::vector<QString>& calls = audio->calls;
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], QStringLiteral("loop"));
    EXPECT_EQ(calls[1], QStringLiteral("play sounds/siren.mp3"));
    for (std::size_t i = 2; i + 2 < calls.size(); ++i)
        EXPECT_EQ(calls[i], QStringLiteral("release")) << i;
    EXPECT_EQ(calls[calls.size() - 2], QStringLiteral("loop"));
    EXPECT_EQ(calls.back(), QStringLiteral("play sounds/siren.mp3"));
    EXPECT_TRUE(audio->playing);
}

// Items offered one by one and feeds offered whole in the same turn are examined
// together at the next turn, in the order they were offered, against each other.
TEST_F(NotificationQueueTest, SingleOffersAndWholeFeedsInOneTurnAreExaminedInOfferOrder) {
    QCoro::Task<> single = queue.addNotification(aged(QStringLiteral("a"), 1min));
    QCoro::Task<> feed = queue.addNotifications(
        {aged(QStringLiteral("b"), 1min), aged(QStringLiteral("a"), 1min),
         aged(QStringLiteral("old"), 31min), aged(QStringLiteral("c"), 0min)});
    QCoro::Task<> late = queue.addNotification(aged(QStringLiteral("c"), 0min));
    QCoro::Task<> other = queue.addNotifications({aged(QStringLiteral("d"), 2min)});
    EXPECT_TRUE(queue.queue.empty());
    run(std::move(single));
    run(std::move(feed));
    run(std::move(late));
    run(std::move(other));

    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    EXPECT_EQ(queuedGuids(), (std::vector<QString>{"b", "c", "d"}));
    EXPECT_FALSE(queue.isProcessing);

    // An empty feed and a feed of items already seen change nothing.
    offer({});
    offer({aged(QStringLiteral("a"), 1min), aged(QStringLiteral("d"), 1min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("a"));
    EXPECT_EQ(queuedGuids(), (std::vector<QString>{"b", "c", "d"}));
    EXPECT_EQ(history(), (std::vector<Row>{{"a", "displayed"}}));
}

TEST_F(NotificationQueueTest, AdmitsAgesFromMinusSixToThirtyMinutes) {
    offer({aged(QStringLiteral("blocker"), 0min)});
    ASSERT_EQ(currentGuid(), QStringLiteral("blocker"));

    // Age is counted in whole minutes, truncated toward zero.
    offer({aged(QStringLiteral("30"), 30min), aged(QStringLiteral("30m59s"), 30min + 59s),
           aged(QStringLiteral("31"), 31min), aged(QStringLiteral("-6"), -6min),
           aged(QStringLiteral("-6m59s"), -(6min + 59s)), aged(QStringLiteral("-7"), -7min)});

    EXPECT_EQ(queuedGuids(), (std::vector<QString>{"30", "30m59s", "-6", "-6m59s"}));
    EXPECT_EQ(history(), (std::vector<Row>{{"blocker", "displayed"}}));
    EXPECT_TRUE(uploads(QStringLiteral("31")).empty());
    EXPECT_TRUE(test::recordsContaining(QStringLiteral("Save 31 ")).empty());
}

TEST(NotificationQueueAge, CalendarFieldsWithoutFractionsTruncatedTowardZero) {
    const auto at = [](int h, int m, int s, int ms) {
        return Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(h, m, s, ms), Qt::UTC));
    };
    struct Case {
        Instant later, earlier;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {at(12, 30, 59, 0), at(12, 0, 0, 0), 30},
        {at(12, 31, 0, 0), at(12, 0, 0, 0), 31},
        // Fractions of a second are dropped before subtracting: 30:59.001 counts as 31.
        {at(12, 31, 0, 0), at(12, 0, 0, 999), 31},
        {at(12, 0, 0, 0), at(12, 6, 59, 0), -6},
        {at(12, 0, 0, 0), at(12, 7, 0, 0), -7},
        {at(12, 0, 0, 0), at(11, 59, 1, 0), 0},
        {at(12, 0, 0, 0), at(12, 0, 59, 0), 0},
        {Instant::fromQDateTime(QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC)),
         at(12, 0, 0, 0), 1440},
        // Before 1970 the second a fraction lies in is still the earlier one.
        {Instant::fromQDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 59), Qt::UTC)),
         Instant::fromQDateTime(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)),
         1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotificationQueue::_calculateTimeDifferenceInMinutes(c.later, c.earlier),
                  c.minutes)
            << c.later.toIso8601().toStdString() << " - " << c.earlier.toIso8601().toStdString();
}

TEST_F(NotificationQueueTest, DuplicateGuidsAreQueuedOnceAndNeverShownTwice) {
    offer({aged(QStringLiteral("x"), 1min), aged(QStringLiteral("x"), 1min),
           aged(QStringLiteral("y"), 1min), aged(QStringLiteral("y"), 2min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("x"));
    EXPECT_EQ(queuedGuids(), std::vector<QString>{QStringLiteral("y")});

    dismiss();
    EXPECT_EQ(currentGuid(), QStringLiteral("y"));
    dismiss();
    EXPECT_FALSE(queue.currentNotification);

    // A later feed repeating a guid shown earlier in this run; guids compare
    // case-sensitively.
    offer({aged(QStringLiteral("x"), 1min), aged(QStringLiteral("X"), 1min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("X"));
    EXPECT_EQ(history(),
              (std::vector<Row>{{"x", "displayed"}, {"y", "displayed"}, {"X", "displayed"}}));
    EXPECT_EQ(uploads(QStringLiteral("x")).size(), 1u);
}

TEST_F(NotificationQueueTest, HeadThatWaitedTooLongIsIgnoredAndTheNextExaminedInTheSamePass) {
    const Instant start = now;
    offer({aged(QStringLiteral("shown"), 0min), aged(QStringLiteral("waited"), 5min)});
    now.time = start.time + 20min;
    offer({aged(QStringLiteral("fresh"), 0min)});
    ASSERT_EQ(queuedGuids(), (std::vector<QString>{"waited", "fresh"}));

    // Dismissed after 45 minutes: "waited" is now 50 minutes old, "fresh" 25.
    now.time = start.time + 45min;
    dismiss();

    EXPECT_EQ(currentGuid(), QStringLiteral("fresh"));
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_FALSE(queue.isProcessing);
    EXPECT_EQ(
        history(),
        (std::vector<Row>{{"shown", "displayed"}, {"waited", "ignored"}, {"fresh", "displayed"}}));
    ASSERT_EQ(uploads(QStringLiteral("waited")).size(), 1u);
    EXPECT_TRUE(
        uploads(QStringLiteral("waited"))[0].contains(QLatin1String("\"action\":\"ignored\"")));
}

TEST_F(NotificationQueueTest, StaleHeadsByAgeIgnoredOrDroppedSilently) {
    const Instant start = now;
    offer({aged(QStringLiteral("shown"), 0min), aged(QStringLiteral("1440"), 0min),
           aged(QStringLiteral("1441"), 1min)});
    now.time = start.time + 1440min;
    offer({aged(QStringLiteral("future"), -6min)});
    ASSERT_EQ(queuedGuids(), (std::vector<QString>{"1440", "1441", "future"}));

    queue.needToUpdateTheView = true;
    dismiss();

    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(queue.isDisplayingNotification);
    EXPECT_FALSE(queue.needToUpdateTheView);
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_EQ(history(), (std::vector<Row>{
                             {"shown", "displayed"}, {"1440", "ignored"}, {"future", "ignored"}}));
    EXPECT_TRUE(uploads(QStringLiteral("1441")).empty());
}

// A feed whose clock runs ahead offers the same future item at every poll: it
// is discarded each time, recorded once, and shown once its time has come.
TEST_F(NotificationQueueTest, FutureItemIsRecordedIgnoredOnceAcrossPollsAndShownWhenDue) {
    const RssItemModel future = aged(QStringLiteral("future"), -3min);
    for (int poll = 0; poll < 60; ++poll) {
        offer({future});
        now.time += 1s;
    }
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_TRUE(queue.queue.empty());
    EXPECT_EQ(history(), (std::vector<Row>{{"future", "ignored"}}));
    EXPECT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("future")).size() == 1; }));

    now.time = future.pubDate.time + 10s;
    offer({future});
    EXPECT_EQ(currentGuid(), QStringLiteral("future"));
    EXPECT_EQ(history(), (std::vector<Row>{{"future", "ignored"}, {"future", "displayed"}}));
    EXPECT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("future")).size() == 2; }));
}

// An alert that ends while the pass that showed it still records it: inside
// the pass's own notification (an abandoned presentation) or while the row is
// being saved. The waiting item is shown when that pass ends, without another
// trigger.
TEST_F(NotificationQueueTest, AlertEndedDuringItsPassLeadsStraightToTheNext) {
    for (const bool insideNotification : {true, false}) {
        SCOPED_TRACE(insideNotification ? "inside the notification" : "during the save");
        const QString first = insideNotification ? QStringLiteral("a1") : QStringLiteral("a2");
        const QString second = insideNotification ? QStringLiteral("b1") : QStringLiteral("b2");
        bool ended = false;
        bool passWasRunning = false;
        QMetaObject::Connection presenter = QObject::connect(&queue, &ChangeNotifier::changed, [&] {
            if (ended || !queue.needToUpdateTheView || currentGuid() != first)
                return;
            ended = true;
            queue.needToUpdateTheView = false;
            if (insideNotification) {
                passWasRunning = queue.isProcessing;
                spawn(queue.endCurrentNotification());
            } else {
                // The pass goes on to the history save, on the database's
                // own thread.
                QTimer::singleShot(0, [&] {
                    passWasRunning = queue.isProcessing;
                    spawn(queue.endCurrentNotification());
                });
            }
        });
        QCoro::Task<> offered = queue.addNotifications({aged(first, 1min), aged(second, 1min)});
        run(std::move(offered));
        QObject::disconnect(presenter);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(passWasRunning) << "the alert ended after its pass";
        EXPECT_TRUE(test::waitUntil([&] { return currentGuid() == second; }, 2000ms));
        EXPECT_TRUE(queue.queue.empty());
        EXPECT_FALSE(queue.isProcessing);
        dismiss();
    }
}

// A history that cannot be made at all (its folder cannot be created): alerts
// are still shown, every record is still uploaded, and the failure is reported
// once, not per record.
TEST_F(NotificationQueueTest, HistoryThatCannotBeMadeNeitherStopsAlertsNorUploads) {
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

// What one run displayed or recorded "ignored" is neither shown nor recorded
// again by the next run (a second queue over the same folder), as long as the
// admission window could offer it; older entries are forgotten.
TEST_F(NotificationQueueTest, RestartNeitherShowsNorRecordsWhatTheLastRunDid) {
    const Instant start = now;
    offer({aged(QStringLiteral("a"), 1min), aged(QStringLiteral("b"), 29min),
           aged(QStringLiteral("future"), -3min)});
    dismiss();
    dismiss();
    ASSERT_EQ(history(),
              (std::vector<Row>{{"a", "displayed"}, {"b", "displayed"}, {"future", "ignored"}}));
    using Stored = std::vector<QVariantList>;
    const auto stored = [&] {
        test::RawDb raw(data.file(QStringLiteral("shown_guids.db")));
        return raw.rows(QStringLiteral("SELECT guid, kind FROM shown_guids ORDER BY guid"));
    };
    ASSERT_TRUE(test::waitUntil([&] { return stored().size() == 3; }));
    EXPECT_EQ(stored(), (Stored{{"a", "displayed"}, {"b", "displayed"}, {"future", "ignored"}}));
    EXPECT_EQ(test::fileMode(data.file(QStringLiteral("shown_guids.db"))), 0600u);

    // Two minutes later: "b" is now beyond the window, "future" is still ahead.
    now.time = start.time + 2min;
    NotificationQueue restarted;
    restarted.setAudioPlayer(std::make_unique<FakeAudioPlayer>(audio));
    restarted.nowUtc = [this] {
        return now;
    };
    QCoro::Task<> offered = restarted.addNotifications(
        {aged(QStringLiteral("a"), 3min), aged(QStringLiteral("b"), 31min),
         item(QStringLiteral("future"), start.time + 3min), aged(QStringLiteral("c"), 0min)});
    run(std::move(offered));

    ASSERT_TRUE(restarted.currentNotification);
    EXPECT_EQ(restarted.currentNotification->guid, QStringLiteral("c"));
    EXPECT_TRUE(restarted.queue.empty());
    EXPECT_EQ(
        history(),
        (std::vector<Row>{
            {"a", "displayed"}, {"b", "displayed"}, {"future", "ignored"}, {"c", "displayed"}}));
    EXPECT_TRUE(test::waitUntil([&] { return uploads(QStringLiteral("c")).size() == 1; }));
    EXPECT_EQ(uploads(QStringLiteral("a")).size(), 1u);
    EXPECT_EQ(uploads(QStringLiteral("future")).size(), 1u);
    // Three rows before the restart too: wait for the new run's.
    const Stored afterRestart{{"a", "displayed"}, {"c", "displayed"}, {"future", "ignored"}};
    EXPECT_TRUE(test::waitUntil([&] { return stored() == afterRestart; }));
    EXPECT_EQ(stored(), afterRestart);
    run(restarted.endCurrentNotification());
}

// A run killed after keeping a record for upload, before finishing it (its
// history row written or not): the next start writes the row once and keeps
// the guid, so the item is neither shown nor recorded again, and the record
// is left to be sent.
TEST_F(NotificationQueueTest, RecordsAKilledRunLeftUnfinishedAreFinishedOnceAtStart) {
    for (const bool rowWritten : {false, true}) {
        const QString guid =
            rowWritten ? QStringLiteral("row-written") : QStringLiteral("row-lost");
        SCOPED_TRACE(guid.toStdString());
        const RssItemModel shown = aged(guid, 1min);
        RSSHistoryItemTableCompanion row;
        row.rssUrl = shown.rssUrl;
        row.rssPubDate = shown.pubDate;
        row.rssGuid = shown.guid;
        row.rssTitle = shown.title;
        row.rssLink = shown.link;
        row.retrievedDate = shown.retrievedDate;
        row.action = QStringLiteral("displayed");
        row.channel = qint64(shown.channelId);
        row.desktopUuid = QStringLiteral("uuid-1");
        row.localIpAddress = QStringLiteral("10.0.0.5");
        row.hostname = QStringLiteral("desk-7");
        row.timezone = shown.timezone;
        row.userName = QStringLiteral("alice");
        UploadOutbox& outbox = HistoryUploader::instance().outbox();
        const QByteArray body = uploadRecordOf(row).toJsonText();
        run(outbox.add(QStringLiteral("http://127.0.0.1:9/demo/notif-history/"), body, 1000,
                       encodeHistoryRow(row)));
        if (rowWritten)
            run(HistoryRepository::instance().saveHistoryItem(row));

        NotificationQueue restarted;
        restarted.setAudioPlayer(std::make_unique<FakeAudioPlayer>(audio));
        restarted.nowUtc = [this] {
            return now;
        };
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
TEST_F(NotificationQueueTest, UnusableStoreOfShownGuidsIsReplaced) {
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

TEST_F(NotificationQueueTest, SoundOfTheCurrentItem) {
    ConfigModel config;
    config.channels = {channel(1, QStringLiteral("siren")),
                       channel(7, QStringLiteral("alarm")),
                       channel(2, std::nullopt),
                       channel(7, QStringLiteral("chime")),
                       channel(20, QStringLiteral("../../secret")),
                       channel(21, QString()),
                       channel(22, QStringLiteral("si ren")),
                       channel(23, QStringLiteral("siren.mp3")),
                       channel(24, QStringLiteral("/etc/siren")),
                       channel(25, QStringLiteral("Beep_2-b")),
                       channel(26, QStringLiteral("siren\n")),
                       channel(27, QStringLiteral("sir\u00e8ne"))};
    ConfigManager::instance().config = config;

    struct Case {
        std::int64_t channel;
        const char* played; // "" when silent
        const char* warning;
    };
    const Case cases[] = {
        {1, "sounds/siren.mp3", "🔊 Attempting to play audio: sounds/siren.mp3"},
        {7, "sounds/chime.mp3", "🔊 Audio config: audioName = \"chime\""}, // last match wins
        {2, "", "🔊 No audio configured for this notification"},
        {99, "", "🔊 No audio configured for this notification"},
        {20, "", "🔊 Sound name \"../../secret\" refused"},
        {21, "", "🔊 Sound name \"\" refused"},
        {22, "", "🔊 Sound name \"si ren\" refused"},
        {23, "", "🔊 Sound name \"siren.mp3\" refused"},
        {24, "", "🔊 Sound name \"/etc/siren\" refused"},
        {25, "sounds/Beep_2-b.mp3", "🔊 Audio play command sent successfully"},
        {26, "", "🔊 Sound name \"siren\n\" refused"},
        {27, "", "🔊 Sound name \"sir\u00e8ne\" refused"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        LoggingFacility::instance().clearHistory();
        audio->calls.clear();
        offer({aged(QStringLiteral("item%1").arg(++n), 0min, c.channel)});
        ASSERT_EQ(currentGuid(), QStringLiteral("item%1").arg(n));
        EXPECT_EQ(queue.windowConfig.has_value(), c.channel != 99);
        EXPECT_FALSE(test::recordsContaining(QString::fromUtf8(c.warning)).empty());

        std::vector<QString> expected;
        if (*c.played)
            expected = {QStringLiteral("loop"),
                        QStringLiteral("play ") + QString::fromUtf8(c.played)};
        if (expected.empty())
            test::expectQuietFor(std::chrono::milliseconds(20)); // nothing may start
        else
            EXPECT_TRUE(test::waitUntil([&] { return audio->calls.size() >= expected.size(); }));
        EXPECT_EQ(audio->calls, expected);
        dismiss();
        QTest::qWait(20); // lets the release run before the next case
    }
}

TEST_F(NotificationQueueTest, AudioFailuresAndTimeOutsAreReportedAndTheChainGoesOn) {
    audio->failPlay = true;
    offer({aged(QStringLiteral("a"), 0min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("a")) << "shown without sound";
    dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return audio->calls.size() >= 3; }));
    EXPECT_EQ(audio->calls, (std::vector<QString>{"loop", "play sounds/siren.mp3", "release"}));
    const auto failed = test::recordsContaining(QStringLiteral("🔊 Audio play failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, LogLevel::Error);
    EXPECT_EQ(failed[0].error, QStringLiteral("no audio device"));

    // A play that never completes holds the chain for the time-out only, and
    // the pass never waits for it.
    audio->calls.clear();
    audio->failPlay = false;
    audio->hangPlay = true;
    offer({aged(QStringLiteral("b"), 0min)});
    EXPECT_EQ(currentGuid(), QStringLiteral("b"));
    EXPECT_FALSE(queue.isProcessing);
    dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return audio->calls.size() >= 2; }));
    QElapsedTimer sincePlay;
    sincePlay.start();
    QTest::qWait(100);
    EXPECT_EQ(audio->calls, (std::vector<QString>{"loop", "play sounds/siren.mp3"}))
        << "the release waits for the hung play";
    ASSERT_TRUE(test::waitUntil([&] { return audio->calls.size() >= 3; }));
    EXPECT_GE(sincePlay.elapsed(), 400);
    EXPECT_EQ(audio->calls.back(), QStringLiteral("release"));
    const auto timedOut = test::recordsContaining(QStringLiteral("🔊 Audio play failed"));
    ASSERT_EQ(timedOut.size(), 2u);
    EXPECT_TRUE(timedOut[1].error.contains(QLatin1String("timed out")));
}

// The player process as the client drives it, with scripts standing in for
// the sound player: the answer line decides the outcome of play(), release()
// kills the process, and every way of failing is reported with its reason.
TEST(QtAudioPlayer, DrivesOneSoundPlayerProcessPerSound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString argsFile = dir.filePath(QStringLiteral("args"));
    const QString playing =
        script(QStringLiteral("playing"),
               QStringLiteral("echo $$ > '%1'; echo \"$@\" > '%2'; echo started; exec sleep 60\n")
                   .arg(pidFile, argsFile)
                   .toUtf8());

    auto player = std::make_shared<QtAudioPlayer>(playing);
    run(player->setLoop(true));
    run(player->play(QStringLiteral("sounds/beep.mp3")));
    EXPECT_TRUE(player->isPlaying());
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll().trimmed(),
              "--loop " +
                  (QtAudioPlayer::cacheFolder() + QStringLiteral("/sounds/beep.mp3")).toUtf8());
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString proc = QStringLiteral("/proc/") + QString::fromUtf8(pid.readAll().trimmed());
    ASSERT_TRUE(QFileInfo::exists(proc));

    run(player->release());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(proc); }, 5000ms))
        << "the released sound player is still running";

    struct Case {
        const char* name;
        QByteArray body;
        const char* reason;
    };
    const Case cases[] = {
        {"refuses", "echo 'failed no audio output device'; exit 1\n", "no audio output device"},
        {"silent", "exit 3\n", "the sound player ended with code 3"},
        {"missing", {}, "cannot start the sound player"},
    };
    for (const Case& c : cases) {
        const QString program = c.body.isEmpty() ? dir.filePath(QString::fromLatin1(c.name))
                                                 : script(QString::fromLatin1(c.name), c.body);
        QtAudioPlayer failing(program);
        try {
            run(failing.play(QStringLiteral("sounds/beep.mp3")));
            ADD_FAILURE() << c.name << ": play() did not fail";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.reason)))
                << c.name << ": " << e.what();
        }
        EXPECT_FALSE(failing.isPlaying()) << c.name;
    }
}

// The real player: assets are copied out of the resources before playing, and
// a path leaving the assets folder is refused. Whether playback itself starts
// depends on the machine's audio device, so only its ending is awaited.
TEST(QtAudioPlayer, CopiesThePackagedAssetAndRefusesPathsOutsideIt) {
    QTemporaryDir temp;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", temp.path().toUtf8());
    ASSERT_EQ(QtAudioPlayer::cacheFolder(), temp.path() + QStringLiteral("/vestrel_sounds"));

    // Shared with the playing task, which may outlive this test if it never ends.
    auto player = std::make_shared<QtAudioPlayer>();
    for (const char* bad : {"../sounds/beep.mp3", "/etc/passwd", "sounds/../../x.mp3", ""})
        EXPECT_THROW(run(player->play(QString::fromUtf8(bad))), std::invalid_argument) << bad;
    EXPECT_THROW(run(player->play(QStringLiteral("sounds/none.mp3"))), std::runtime_error);
    EXPECT_FALSE(player->isPlaying());

    run(player->setLoop(true));
    struct Outcome {
        bool done = false;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    [](std::shared_ptr<QtAudioPlayer> p, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            QCoro::Task<> play = p->play(QStringLiteral("sounds/beep.mp3"));
            co_await std::move(play);
        } catch (const std::exception& e) {
            out->error = QString::fromUtf8(e.what());
        }
        out->done = true;
    }(player, outcome);

    const QString copy = QtAudioPlayer::cacheFolder() + QStringLiteral("/sounds/beep.mp3");
    EXPECT_TRUE(copy.startsWith(temp.path()));
    QFile packaged(QStringLiteral(":/assets/sounds/beep.mp3"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly)) << copy.toStdString();
    EXPECT_EQ(copied.readAll(), packaged.readAll());

    EXPECT_TRUE(test::waitUntil([&] { return outcome->done; }, 10000ms));
    std::cout << "playback: "
              << (outcome->error.isEmpty() ? "started" : outcome->error.toStdString()) << std::endl;
    run(player->release());
    EXPECT_FALSE(player->isPlaying());
    qputenv("XDG_RUNTIME_DIR", previous);
}

} // namespace
