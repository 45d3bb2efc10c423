// The alert pipeline over real HTTP: feed pulls against the demo backend, the
// notification queue, history.db and the history uploads; and the application
// root that starts and stops polling.
#include "backend_fixture.h"
#include "wait.h"

#include "desktop_alerts_app.h"
#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "managers/timer_manager.h"
#include "network/api_client.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <functional>
#include <memory>

using namespace vestrel;
using namespace vestrel::test;
using nlohmann::json;

namespace {

// Plays nothing; remembers what it was asked to play.
class SilentAudio : public AudioPlayer {
public:
    explicit SilentAudio(QStringList* played)
        : m_played(played) {}
    QCoro::Task<> setLoop(bool) override { co_return; }
    QCoro::Task<> play(QString assetPath) override {
        m_played->append(assetPath);
        m_playing = true;
        co_return;
    }
    QCoro::Task<> release() override {
        m_playing = false;
        co_return;
    }
    bool isPlaying() const override { return m_playing; }

private:
    QStringList* m_played;
    bool m_playing = false;
};

QString rfc822(const QDateTime& when) {
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" +0000");
}

std::vector<std::string> guidsOf(const std::deque<RssItemModel>& items) {
    std::vector<std::string> guids;
    for (const RssItemModel& item : items)
        guids.push_back(item.guid.toStdString());
    return guids;
}

// A client connected to the demo backend with its configuration loaded, a
// silent sound player and a feed-polling view model of its own.
class Pipeline {
public:
    Pipeline() {
        f.connect();
        run(ConfigManager::instance().getNewConfigsFromServer());
        queue.setAudioPlayer(std::make_unique<SilentAudio>(&played));
    }

    std::string publish(json item) const {
        if (!item.contains("channel"))
            item["channel"] = 1;
        const QByteArray answer = f.backend.send("POST", QStringLiteral("/_admin/publish"),
                                                 QByteArray::fromStdString(item.dump()));
        return json::parse(answer.toStdString()).at("guid").get<std::string>();
    }

    QString feedUrl(int channel = 1) const {
        return f.backend.baseUrl() + QStringLiteral("/feeds/%1.xml").arg(channel);
    }

    void pull(int channel = 1) {
        run(viewModel.getRss(feedUrl(channel), channel, QStringLiteral("Everyday alerts")));
    }

    // Waits until `count` records were uploaded and the queue's pass has ended.
    testing::AssertionResult waitForUploads(std::size_t count) const {
        return waitUntil([&] { return f.history().size() >= count && !queue.isProcessing; });
    }

    // Ends the current alert the way the alert view does.
    void dismiss() { run(queue.endCurrentNotification()); }

    std::vector<std::string> uploadedGuids() const {
        std::vector<std::string> guids;
        for (const json& upload : f.history())
            guids.push_back(json::parse(upload["body"].get<std::string>())["rss_guid"]);
        return guids;
    }

    BackendFixture f;
    NotificationQueue& queue = NotificationQueue::instance();
    NotificationViewModel viewModel;
    QStringList played;
};

} // namespace

TEST(Pipeline, FreshItemIsDisplayedRecordedAndUploadedOnce) {
    Pipeline p;
    const Instant before = Instant::nowUtc();
    const std::string guid = p.publish({{"title", "Hello"}, {"description", "<p>x</p>"}});
    p.pull();
    EXPECT_TRUE(p.viewModel.lastRssPullSucceeded);
    ASSERT_TRUE(p.viewModel.lastRssPullTime.has_value());
    EXPECT_FALSE(p.viewModel.lastRssPullTime->isUtc);

    ASSERT_TRUE(p.waitForUploads(1));
    ASSERT_TRUE(p.queue.currentNotification.has_value());
    const RssItemModel& shown = *p.queue.currentNotification;
    EXPECT_EQ(shown.guid.toStdString(), guid);
    EXPECT_EQ(shown.title, "Hello");
    EXPECT_EQ(shown.description, "<p>x</p>");
    EXPECT_EQ(shown.channelId, 1);
    EXPECT_EQ(shown.rssUrl, p.feedUrl());
    EXPECT_EQ(shown.timezone, "UTC");
    EXPECT_TRUE(shown.pubDate.isUtc && shown.retrievedDate.isUtc);
    EXPECT_GE(shown.retrievedDate, before);
    EXPECT_TRUE(p.queue.needToUpdateTheView);
    // The channel's own sound, found through the configuration.
    EXPECT_EQ(p.played, QStringList{"sounds/chime.mp3"});

    // One "displayed" row in history.db ...
    const auto rows = run(p.viewModel.getRssHistoryItems());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].action, "displayed");
    EXPECT_EQ(rows[0].rssGuid->toStdString(), guid);
    EXPECT_EQ(rows[0].channel, 1);
    EXPECT_EQ(rows[0].timezone, "UTC");
    EXPECT_EQ(rows[0].userName, "alice");
    EXPECT_EQ(rows[0].desktopUuid, "U1");
    EXPECT_EQ(p.viewModel.storedHistoryItems, rows);

    // ... and exactly one upload of the same record.
    ASSERT_TRUE(waitUntil([&] { return !p.f.history().empty(); }));
    expectQuietFor(std::chrono::milliseconds(100)); // room for a second one
    const json uploads = p.f.history();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["query"], "desktop_uuid=U1&username=alice");
    const auto body = nlohmann::ordered_json::parse(uploads[0]["body"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"rss_url", "rss_pubdate", "rss_guid", "rss_title",
                                        "rss_link", "retrieved_date", "action", "channel",
                                        "desktop_uuid", "local_ip_address", "hostname", "zone"}));
    EXPECT_TRUE(body["channel"].is_number_integer());
    EXPECT_EQ(body["channel"], 1);
    EXPECT_EQ(body["zone"], "UTC");
    EXPECT_EQ(body["action"], "displayed");
    EXPECT_EQ(body["rss_guid"], guid);
    EXPECT_EQ(body["rss_url"], p.feedUrl().toStdString());
    EXPECT_EQ(body["hostname"], "PC1");
}

TEST(Pipeline, AlertsAreShownOneAtATimeAndNeverTwice) {
    Pipeline p;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The feed lists the newest publication first: a, b, then the stale one.
    p.publish({{"title", "Stale"}, {"pub_date", rfc822(now.addSecs(-31 * 60)).toStdString()}});
    const std::string b = p.publish({{"title", "B"}});
    const std::string a = p.publish({{"title", "A"}});

    p.pull();
    ASSERT_TRUE(p.waitForUploads(1));
    ASSERT_TRUE(p.queue.currentNotification.has_value());
    EXPECT_EQ(p.queue.currentNotification->guid.toStdString(), a);
    // b waits; the item 31 minutes old was never admitted.
    EXPECT_EQ(guidsOf(p.queue.queue), std::vector<std::string>{b});

    p.dismiss();
    ASSERT_TRUE(p.waitForUploads(2));
    ASSERT_TRUE(p.queue.currentNotification.has_value());
    EXPECT_EQ(p.queue.currentNotification->guid.toStdString(), b);
    EXPECT_TRUE(p.queue.queue.empty());

    // The next pull repeats a, b and the stale item beside a new one: only
    // the new one is queued while b is on screen, and shown after it.
    const std::string c = p.publish({{"title", "C"}});
    p.pull();
    EXPECT_TRUE(waitUntil([&] { return !p.queue.queue.empty(); }));
    EXPECT_EQ(guidsOf(p.queue.queue), std::vector<std::string>{c});
    p.dismiss();
    ASSERT_TRUE(p.waitForUploads(3));
    ASSERT_TRUE(p.queue.currentNotification.has_value());
    EXPECT_EQ(p.queue.currentNotification->guid.toStdString(), c);
    EXPECT_TRUE(p.queue.queue.empty());

    EXPECT_EQ(p.uploadedGuids(), (std::vector<std::string>{a, b, c}));
    run(p.viewModel.getRssHistoryItems());
    std::vector<std::string> newestFirst;
    for (const auto& row : p.viewModel.historyItems()) {
        EXPECT_EQ(row.action, "displayed");
        newestFirst.push_back(row.rssGuid->toStdString());
    }
    EXPECT_EQ(newestFirst, (std::vector<std::string>{c, b, a}));
}

// The next alert does not wait for the backend to take the record of the one
// before it.
TEST(Pipeline, DismissalDuringASlowUploadShowsTheNextAlertAtOnce) {
    Pipeline p;
    const std::string b = p.publish({{"title", "B"}});
    const std::string a = p.publish({{"title", "A"}});
    const std::string uploads =
        (QLatin1Char('/') + p.f.backend.zone() + QStringLiteral("/notif-history")).toStdString();
    p.f.fault({{"path_prefix", uploads}, {"delay_ms", 6000}, {"count", 1}});

    p.pull();
    ASSERT_TRUE(waitUntil([&] { return p.queue.currentNotification.has_value(); }));
    EXPECT_EQ(p.queue.currentNotification->guid.toStdString(), a);
    ASSERT_TRUE(waitUntil([&] { return !recordsContaining(QStringLiteral("POST:")).empty(); }));

    p.dismiss();
    EXPECT_TRUE(
        waitUntil([&] { return p.queue.currentNotification.has_value(); }, std::chrono::seconds(1)))
        << "the next alert waited for the upload";
    EXPECT_EQ(p.queue.currentNotification->guid.toStdString(), b);

    ASSERT_TRUE(waitUntil([&] { return p.f.history().size() == 2; }));
    run(p.viewModel.getRssHistoryItems());
    EXPECT_EQ(p.viewModel.historyItems().size(), 2u);
}

TEST(Pipeline, ItemWithoutGuidEndsThePullAsFailed) {
    Pipeline p;
    const QString date = rfc822(QDateTime::currentDateTimeUtc());
    auto item = [&date](const QString& name, bool withGuid) {
        return QStringLiteral("<item><title>%1</title><description>d</description>"
                              "<link>http://l/%1</link>%2<pubDate>%3</pubDate></item>")
            .arg(name, withGuid ? QStringLiteral("<guid>%1</guid>").arg(name) : QString(), date);
    };
    const QString feed =
        QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>"
                       "<title>t</title>%1%2%3%4</channel></rss>")
            .arg(item("one", true), item("two", true), item("three", false), item("four", true));
    p.f.fault(
        {{"path_prefix", "/feeds/1"}, {"status", 200}, {"body", feed.toStdString()}, {"count", 1}});
    std::vector<ErrorModel> errors;
    p.viewModel.errorLog = [&errors](const ErrorModel& error) {
        errors.push_back(error);
    };

    p.pull();
    EXPECT_FALSE(p.viewModel.lastRssPullSucceeded);
    EXPECT_TRUE(p.viewModel.lastRssPullTime.has_value());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 103);
    EXPECT_EQ(errors[0].level, ErrorLevel::Error);
    EXPECT_TRUE(errors[0].message.contains("guid")) << errors[0].message.toStdString();
    EXPECT_FALSE(recordsContaining(errors[0].message).empty());

    // The two items before it were offered; the one after it was not.
    ASSERT_TRUE(p.waitForUploads(1));
    ASSERT_TRUE(p.queue.currentNotification.has_value());
    EXPECT_EQ(p.queue.currentNotification->guid, "one");
    EXPECT_EQ(guidsOf(p.queue.queue), std::vector<std::string>{"two"});
}

TEST(Pipeline, UnusableFeedFailsThePullAndTheNextPullRecovers) {
    Pipeline p;
    std::vector<ErrorModel> errors;
    p.viewModel.errorLog = [&errors](const ErrorModel& error) {
        errors.push_back(error);
    };
    const struct {
        const char* name;
        json fault;
        std::int64_t code;
    } cases[] = {
        {"malformed", {{"status", 200}, {"body", "<rss><channel><item>"}}, 103},
        {"bad pubDate",
         {{"status", 200},
          {"body", "<rss><channel><item><title>x</title><pubDate>yesterday</pubDate>"
                   "</item></channel></rss>"}},
         103},
        {"server error", {{"status", 503}, {"body", "busy"}}, 503},
        {"connection closed", {{"close", true}}, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        fault["path_prefix"] = "/feeds/1";
        // Until reset: the network layer may resend a request whose connection closed.
        fault["count"] = -1;
        p.f.fault(fault);
        errors.clear();
        p.pull();
        EXPECT_FALSE(p.viewModel.lastRssPullSucceeded);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.code);

        // The feed has no items: a successful pull that offers nothing.
        p.f.backend.send("POST", QStringLiteral("/_admin/reset"), {});
        p.pull();
        EXPECT_TRUE(p.viewModel.lastRssPullSucceeded);
        EXPECT_EQ(errors.size(), 1u);
    }
    expectQuietFor(std::chrono::milliseconds(100)); // nothing may arrive
    EXPECT_TRUE(p.queue.queue.empty());
    EXPECT_FALSE(p.queue.currentNotification.has_value());

    // By default a failed pull goes to error.txt, which admits this one.
    NotificationViewModel plain;
    p.f.fault({{"path_prefix", "/feeds/1"}, {"status", 503}, {"body", "busy"}, {"count", 1}});
    run(plain.getRss(p.feedUrl(), 1, QStringLiteral("Everyday alerts")));
    EXPECT_TRUE(waitUntil([&] { return p.f.data.read("error.txt").contains("Statud code: 503"); }));
}

namespace {

int feedRequests(const BackendFixture& f) {
    int count = 0;
    for (const json& r : f.requests())
        if (r["path"].get<std::string>().rfind("/feeds/", 0) == 0)
            ++count;
    return count;
}

// The backend's configuration with every channel pulled once a second.
json everySecond(const BackendFixture& f) {
    json config = f.servedConfig();
    for (json& channel : config["channels"])
        channel["rss_pull_interval"] = 1;
    return config;
}

} // namespace

// A feed slower than the pull interval: a tick that finds the channel's pull
// still running starts none and says so, and the channel pulls again once it
// has ended.
TEST(Pipeline, SlowFeedHoldsOnePullOfAChannel) {
    Pipeline p;
    p.f.fault({{"path_prefix", "/feeds/1"}, {"delay_ms", 1500}, {"count", -1}});
    int ended = 0;
    QObject::connect(&p.viewModel, &NotificationViewModel::pullOutcomeChanged, [&] { ++ended; });
    ChannelModel channel;
    channel.id = 1;
    channel.channelName = QStringLiteral("Everyday alerts");
    channel.rssUrl = p.feedUrl();
    channel.rssPullInterval = 1;
    QTimer* timer = run(p.viewModel.setRssRequestWithInterval(channel));
    timer->setInterval(0); // a tick at every turn of the event loop while the answer waits
    expectQuietFor(std::chrono::milliseconds(700)); // no second request however often it ticks
    timer->stop();
    EXPECT_EQ(feedRequests(p.f), 1);
    EXPECT_FALSE(recordsContaining(
                     "Pull of channel Everyday alerts skipped: its previous pull is still running")
                     .empty());
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));

    timer->start();
    EXPECT_TRUE(waitUntil([&] { return feedRequests(p.f) > 1; }));
    timer->stop();
}

// A pull that ends after its channel's timer was removed (polling moved to
// another zone) offers nothing: the zone left behind shows no alert.
TEST(Pipeline, PullEndingAfterItsTimerWasRemovedOffersNothing) {
    Pipeline p;
    p.publish({{"title", "Left behind"}});
    p.f.fault({{"path_prefix", "/feeds/1"}, {"delay_ms", 800}, {"count", 1}});
    ChannelModel channel;
    channel.id = 1;
    channel.channelName = QStringLiteral("Everyday alerts");
    channel.rssUrl = p.feedUrl();
    channel.rssPullInterval = 1;
    QPointer<QTimer> timer = run(p.viewModel.setRssRequestWithInterval(channel));
    timer->setInterval(0);
    ASSERT_TRUE(waitUntil([&] { return feedRequests(p.f) == 1; }));
    // As removeNotificationIntervals() does; the client's event loop deletes
    // the timer at its next turn.
    timer->stop();
    timer->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(timer.isNull());
    expectQuietFor(std::chrono::milliseconds(1500));
    EXPECT_FALSE(p.queue.currentNotification);
    EXPECT_TRUE(p.queue.queue.empty());
    EXPECT_TRUE(p.f.history().empty());
}

// Feeds that drip a byte now and then hold one connection each, so another
// channel on the same host is still pulled on time; each dripping pull ends
// at the download's total time bound as a failed pull.
TEST(Pipeline, DrippingFeedsDoNotHoldBackAnotherChannel) {
    Pipeline p;
    constexpr auto bound = std::chrono::seconds(6);
    ApiClient::instance().setLimits(
        RequestKind::Feed, {bound, ApiClient::defaultLimits(RequestKind::Feed).maxBodyBytes});
    // Channels 1 and 3 drip (the fault answers before the backend would say it
    // has no channel 3); channel 2 answers at once.
    for (const char* path : {"/feeds/1.xml", "/feeds/3.xml"})
        p.f.fault({{"path_prefix", path}, {"drip_bytes", 1}, {"drip_ms", 200}, {"count", -1}});
    std::vector<ErrorModel> errors;
    p.viewModel.errorLog = [&errors](const ErrorModel& error) {
        errors.push_back(error);
    };

    QElapsedTimer clock;
    clock.start();
    std::vector<QTimer*> timers;
    for (const int id : {1, 2, 3}) {
        ChannelModel channel;
        channel.id = id;
        channel.channelName = QStringLiteral("Channel %1").arg(id);
        channel.rssUrl = p.feedUrl(id);
        channel.rssPullInterval = 1;
        timers.push_back(run(p.viewModel.setRssRequestWithInterval(channel)));
    }
    // Three pulls of the channel that answers: as many dripping pulls as ever
    // run at once have started.
    ASSERT_TRUE(waitUntil([&] {
        const json requests = p.f.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const json& r) { return r["path"] == "/feeds/2.xml"; }) >= 3;
    }));
    const std::string guid = p.publish({{"channel", 2}, {"title", "Behind the drip"}});
    EXPECT_TRUE(waitUntil(
        [&] {
            return p.queue.currentNotification &&
                   p.queue.currentNotification->guid.toStdString() == guid;
        },
        std::chrono::milliseconds(2500)));

    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, bound));
    const qint64 endedAfter = clock.elapsed();
    EXPECT_GE(endedAfter, 1000 + 6000 - 300);
    EXPECT_EQ(errors.front(), (ErrorModel{101, "No Internet Connection", ErrorLevel::Error}));
    EXPECT_FALSE(
        recordsContaining("Feed request failed: no complete answer within 6000 ms").empty());
    for (QTimer* timer : timers)
        timer->stop();
}

TEST(Application, PollsEveryChannelFromTheFirstTurnUntilDisposed) {
    BackendFixture f;
    f.putConfig(everySecond(f));
    f.connect();
    QStringList played;
    NotificationQueue::instance().setAudioPlayer(std::make_unique<SilentAudio>(&played));
    TimerManager& timers = TimerManager::instance();

    auto app = std::make_unique<DesktopAlertsApp>();
    ServiceRegistry& services = app->services();
    EXPECT_TRUE(services.created<DeviceDataManager>());
    EXPECT_TRUE(services.created<ConnectivityManager>());
    EXPECT_TRUE(services.created<TimerManager>());
    EXPECT_TRUE(timers.timers.isEmpty()); // nothing before the event loop turns

    ASSERT_TRUE(waitUntil([&] { return timers.timers.size() == 2; }));
    EXPECT_TRUE(services.created<NotificationViewModel>());
    for (const QPointer<QTimer>& timer : timers.timers)
        EXPECT_EQ(timer->interval(), 1000);
    // The first pull comes one interval after the start, not at it.
    EXPECT_EQ(feedRequests(f), 0);

    const QByteArray published =
        f.backend.send("POST", "/_admin/publish", R"({"channel": 2, "title": "Polled"})");
    const std::string guid = json::parse(published.toStdString())["guid"];
    ASSERT_TRUE(waitUntil([&] { return f.history().size() == 1; }));
    EXPECT_EQ(json::parse(f.history()[0]["body"].get<std::string>())["rss_guid"], guid);
    EXPECT_TRUE(services.get<NotificationViewModel>().lastRssPullSucceeded);
    EXPECT_GE(feedRequests(f), 2);
    EXPECT_EQ(played, QStringList{"sounds/siren.mp3"});

    app.reset();
    EXPECT_TRUE(timers.timers.isEmpty());
    EXPECT_FALSE(ConfigManager::onFactoryReset);
    run(delay(std::chrono::milliseconds(200)));
    const int stopped = feedRequests(f);
    expectQuietFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(feedRequests(f), stopped);
}

TEST(Application, FactoryResetStopsPollingAndKeepsTheServices) {
    BackendFixture f;
    json config = everySecond(f);
    f.putConfig(config);
    f.connect();
    DesktopAlertsApp app;
    TimerManager& timers = TimerManager::instance();
    ASSERT_TRUE(waitUntil([&] { return timers.timers.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return feedRequests(f) >= 2; }));

    config["customer"]["active"] = false;
    f.putConfig(config);
    run(app.services().get<ConfigManager>().getNewConfigsFromServer(true));
    EXPECT_TRUE(timers.timers.isEmpty());
    run(delay(std::chrono::milliseconds(200)));
    const int stopped = feedRequests(f);
    expectQuietFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(feedRequests(f), stopped);
    // The registry still hands out the same services.
    EXPECT_EQ(&app.services().get<TimerManager>(), &timers);
    EXPECT_TRUE(app.services().created<NotificationViewModel>());
}

// A configuration that arrives when nothing is polled starts polling: after a
// first start whose fetch failed, and after a factory reset once the customer
// is active again (the connection parameters are then written back too).
TEST(Application, ConfigurationTakenInWithNothingPolledStartsPolling) {
    BackendFixture f;
    json config = everySecond(f);
    f.putConfig(config);
    f.connect();
    const QByteArray serverFile = f.data.read(QStringLiteral("server.txt"));
    f.fault({{"path_prefix", "/demo/config"}, {"status", 500}, {"count", 1}});
    DesktopAlertsApp app;
    ConfigManager& configs = app.services().get<ConfigManager>();
    TimerManager& timers = TimerManager::instance();
    ASSERT_TRUE(waitUntil([&] { return configs.lastUpdate.has_value(); }));
    expectQuietFor(std::chrono::milliseconds(100)); // nothing may start polling
    EXPECT_FALSE(configs.config);
    EXPECT_FALSE(timers.isPolling());

    // The retry of the retrieval.
    run(configs.getNewConfigsFromServer(true));
    ASSERT_TRUE(configs.config);
    EXPECT_TRUE(waitUntil([&] { return timers.timers.size() == 2 && timers.isPolling(); }));

    config["customer"]["active"] = false;
    f.putConfig(config);
    run(configs.getNewConfigsFromServer(true));
    ASSERT_FALSE(timers.isPolling());
    EXPECT_EQ(f.data.read(QStringLiteral("server.txt")), QByteArray());

    config["customer"]["active"] = true;
    f.putConfig(config);
    run(configs.getNewConfigsFromServer(true));
    EXPECT_TRUE(configs.lastRetrievalSucceeded);
    EXPECT_TRUE(waitUntil([&] { return timers.timers.size() == 2 && timers.isPolling(); }));
    EXPECT_EQ(QString::fromUtf8(f.data.read(QStringLiteral("server.txt"))),
              QStringLiteral("token: demo-token\nserver_url: %1\nzone: demo\nreadonly: false\n")
                  .arg(f.backend.baseUrl()))
        << serverFile.toStdString();
    const int before = feedRequests(f);
    EXPECT_TRUE(waitUntil([&] { return feedRequests(f) > before; }));
}
