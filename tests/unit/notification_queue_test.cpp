#include "managers/audio_player.h"
#include "managers/notification_queue.h"
#include "models/channel_model.h"
#include "utils/async.h"
#include "utils/change_notifier.h"

#include "support/queue_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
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

using namespace vestrel;
using namespace std::chrono;
using test::channel;
using test::run;

namespace {

using Row = std::pair<QString, QString>; // guid, action
using Entry = ShownGuidStore::Entry;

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

// What the queue asked of the rest of the client: the records it made, each
// of which starts its upload, and the store of shown guids, which outlives a
// queue as its file does. The store keeps and forgets entries as the real one
// does; every call finishes on a later turn of the event loop, as the real
// ones, which run on database threads, do.
class FakeRecords {
public:
    struct Record {
        RSSHistoryItemTableCompanion row;
        QString url;
        std::optional<Entry> shown;
    };

    std::vector<Record> records;
    std::vector<Entry> store;
    // What a record throws (after its upload has started), if anything.
    std::optional<std::string> failure;
    int recoveries = 0;

    QCoro::Task<> record(RSSHistoryItemTableCompanion row, QString url, std::optional<Entry> shown,
                         qint64 forgetUpTo) {
        co_await yieldToEventLoop();
        records.push_back({row, url, shown});
        if (shown)
            keep(*shown, forgetUpTo);
        if (failure)
            throw std::runtime_error(*failure);
    }
    QCoro::Task<> recover(qint64) {
        ++recoveries;
        co_await yieldToEventLoop();
    }
    QCoro::Task<std::vector<Entry>> load(qint64 forgetUpTo) {
        co_await yieldToEventLoop();
        forget(forgetUpTo);
        std::vector<Entry> entries = store; // co_return would move from a member
        co_return entries;
    }

private:
    void keep(const Entry& entry, qint64 forgetUpTo) {
        if (std::find(store.begin(), store.end(), entry) == store.end())
            store.push_back(entry);
        forget(forgetUpTo);
    }
    void forget(qint64 upTo) {
        std::erase_if(store, [&](const Entry& e) { return e.published <= upTo; });
    }
};

// The queue on a fake clock, a fake player and fake records, with the channels
// and the device identity held here.
class NotificationQueueTest : public ::testing::Test {
protected:
    NotificationQueueTest() { setUp(queue); }

    ~NotificationQueueTest() override {
        // Let a hung fake operation finish before the fixture goes away.
        audio->unblock.notifyListeners();
    }

    // A queue over this fixture's surroundings.
    NotificationQueue::Environment environment() {
        NotificationQueue::Environment env;
        const std::shared_ptr<FakeRecords> fake = records;
        env.record = [fake](RSSHistoryItemTableCompanion row, QString url,
                            std::optional<Entry> shown, qint64 forgetUpTo) {
            return fake->record(std::move(row), std::move(url), std::move(shown), forgetUpTo);
        };
        env.recover = [fake](qint64 forgetUpTo) {
            return fake->recover(forgetUpTo);
        };
        env.loadShown = [fake](qint64 forgetUpTo) {
            return fake->load(forgetUpTo);
        };
        env.windowConfig = [this](std::int64_t channelId) {
            return channelWindowConfig(channels, channelId, WindowConfigRule::LastWithId);
        };
        env.device = [this] {
            return device;
        };
        env.uploadUrl = [](const QString& desktopUuid) {
            return QStringLiteral("https://backend.example.test/history?desktop_uuid=") +
                   desktopUuid;
        };
        return env;
    }

    void setUp(NotificationQueue& q) {
        q.setAudioPlayer(std::make_unique<FakeAudioPlayer>(audio));
        q.nowUtc = [this] {
            return now;
        };
        q.setAudioTimeout(500ms);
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

    std::vector<Row> history() const {
        std::vector<Row> rows;
        for (const FakeRecords::Record& r : records->records)
            rows.emplace_back(r.row.rssGuid.value.value_or(QString()),
                              r.row.action.value.value_or(QString()));
        return rows;
    }

    // The uploads started for records of `guid`.
    std::vector<FakeRecords::Record> uploads(const QString& guid) const {
        std::vector<FakeRecords::Record> started;
        for (const FakeRecords::Record& r : records->records)
            if (r.row.rssGuid.value == guid)
                started.push_back(r);
        return started;
    }

    // The store of shown guids, by guid.
    std::vector<std::pair<QString, ShownGuidStore::Kind>> stored() const {
        std::vector<std::pair<QString, ShownGuidStore::Kind>> entries;
        for (const Entry& e : records->store)
            entries.emplace_back(e.guid, e.kind);
        std::sort(entries.begin(), entries.end());
        return entries;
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

    Instant now = Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC));
    std::shared_ptr<FakeAudioPlayer::State> audio = std::make_shared<FakeAudioPlayer::State>();
    std::shared_ptr<FakeRecords> records = std::make_shared<FakeRecords>();
    std::vector<ChannelModel> channels{channel(1, QStringLiteral("siren")),
                                       channel(2, std::nullopt)};
    DeviceIdentity device{QStringLiteral("uuid-1"), QStringLiteral("10.0.0.5"),
                          QStringLiteral("desk-7"), QStringLiteral("alice")};
    NotificationQueue queue{environment()};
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
    // The record carries the item, this desktop and the action; its upload
    // goes to this desktop's address, and the guid to the store.
    const std::vector<FakeRecords::Record> started = uploads(QStringLiteral("a"));
    ASSERT_EQ(started.size(), 1u);
    const RSSHistoryItemTableCompanion& row = started[0].row;
    const RssItemModel a = aged(QStringLiteral("a"), 2min);
    EXPECT_EQ(row.action.value, QStringLiteral("displayed"));
    EXPECT_EQ(row.timezone.value, QStringLiteral("UTC"));
    EXPECT_EQ(row.rssUrl.value, a.rssUrl);
    EXPECT_EQ(row.rssTitle.value, a.title);
    EXPECT_EQ(row.rssLink.value, a.link);
    EXPECT_EQ(row.rssPubDate.value, a.pubDate);
    EXPECT_EQ(row.retrievedDate.value, now);
    EXPECT_EQ(row.channel.value, 1);
    EXPECT_EQ(row.desktopUuid.value, QStringLiteral("uuid-1"));
    EXPECT_EQ(row.localIpAddress.value, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(row.hostname.value, QStringLiteral("desk-7"));
    EXPECT_EQ(row.userName.value, QStringLiteral("alice"));
    EXPECT_EQ(started[0].url,
              QStringLiteral("https://backend.example.test/history?desktop_uuid=uuid-1"));
    EXPECT_EQ(started[0].shown, Entry(QStringLiteral("a"), ShownGuidStore::Kind::Displayed,
                                      a.pubDate.secondsSinceEpoch()));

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
    test::expectQuietFor(std::chrono::milliseconds(50)); // room for a call out of order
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
    EXPECT_EQ(uploads(QStringLiteral("waited"))[0].row.action.value, QStringLiteral("ignored"));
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
    EXPECT_EQ(uploads(QStringLiteral("future")).size(), 1u);

    now.time = future.pubDate.time + 10s;
    offer({future});
    EXPECT_EQ(currentGuid(), QStringLiteral("future"));
    EXPECT_EQ(history(), (std::vector<Row>{{"future", "ignored"}, {"future", "displayed"}}));
    EXPECT_EQ(uploads(QStringLiteral("future")).size(), 2u);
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

// What one run displayed or recorded "ignored" is neither shown nor recorded
// again by the next run (a second queue over the same store), as long as the
// admission window could offer it; older entries are forgotten.
TEST_F(NotificationQueueTest, RestartNeitherShowsNorRecordsWhatTheLastRunDid) {
    const Instant start = now;
    offer({aged(QStringLiteral("a"), 1min), aged(QStringLiteral("b"), 29min),
           aged(QStringLiteral("future"), -3min)});
    dismiss();
    dismiss();
    ASSERT_EQ(history(),
              (std::vector<Row>{{"a", "displayed"}, {"b", "displayed"}, {"future", "ignored"}}));
    using Stored = std::vector<std::pair<QString, ShownGuidStore::Kind>>;
    constexpr ShownGuidStore::Kind displayed = ShownGuidStore::Kind::Displayed;
    constexpr ShownGuidStore::Kind ignored = ShownGuidStore::Kind::Ignored;
    EXPECT_EQ(stored(), (Stored{{"a", displayed}, {"b", displayed}, {"future", ignored}}));

    // Two minutes later: "b" is now beyond the window, "future" is still ahead.
    now.time = start.time + 2min;
    NotificationQueue restarted(environment());
    setUp(restarted);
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
    EXPECT_EQ(uploads(QStringLiteral("c")).size(), 1u);
    EXPECT_EQ(uploads(QStringLiteral("a")).size(), 1u);
    EXPECT_EQ(uploads(QStringLiteral("future")).size(), 1u);
    EXPECT_EQ(stored(), (Stored{{"a", displayed}, {"c", displayed}, {"future", ignored}}));
    // Each run first finished what the one before it might have left.
    EXPECT_EQ(records->recoveries, 2);
    run(restarted.endCurrentNotification());
}

TEST_F(NotificationQueueTest, SoundOfTheCurrentItem) {
    channels = {channel(1, QStringLiteral("siren")),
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
        // The release runs before the next case.
        ASSERT_TRUE(test::waitUntil([&] {
            return !audio->calls.empty() && audio->calls.back() == QStringLiteral("release");
        }));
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
    test::expectQuietFor(std::chrono::milliseconds(100));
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
