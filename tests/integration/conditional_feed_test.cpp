// Conditional feed downloads against the demo backend: an unchanged feed is
// answered "304 Not Modified" and counts as a successful pull that offers
// nothing; a feed whose items must be read again is always downloaded in full.
#include "backend_fixture.h"
#include "wait.h"

#include "managers/audio_player.h"
#include "managers/config_manager.h"
#include "managers/notification_queue.h"
#include "network/rss_feed_service.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocale>
#include <QScopeGuard>

#include <functional>
#include <memory>

using namespace vestrel;
using namespace vestrel::test;
using nlohmann::json;

namespace {

class SilentAudio : public AudioPlayer {
public:
    QCoro::Task<> setLoop(bool) override { co_return; }
    QCoro::Task<> play(QString) override {
        m_playing = true;
        co_return;
    }
    QCoro::Task<> release() override {
        m_playing = false;
        co_return;
    }
    bool isPlaying() const override { return m_playing; }

private:
    bool m_playing = false;
};

QString rfc822(const QDateTime& when) {
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" +0000");
}

// A client connected to the demo backend, polling channel 1 by hand, with no
// feed validators kept from earlier tests.
class Client {
public:
    Client() {
        f.connect();
        run(ConfigManager::instance().getNewConfigsFromServer());
        queue.setAudioPlayer(std::make_unique<SilentAudio>());
        RssFeedService::validatorCache().clear();
    }

    std::string publish(json item) const {
        item["channel"] = 1;
        const QByteArray answer = f.backend.send("POST", QStringLiteral("/_admin/publish"),
                                                 QByteArray::fromStdString(item.dump()));
        return json::parse(answer.toStdString()).at("guid").get<std::string>();
    }

    void pull() {
        run(viewModel.getRss(f.backend.baseUrl() + QStringLiteral("/feeds/1.xml"), 1,
                             QStringLiteral("Everyday alerts")));
        // Room for the queue to take in what was offered.
        run(delay(std::chrono::milliseconds(100)));
        EXPECT_TRUE(waitUntil([this] { return !queue.isProcessing; }));
    }

    // The last feed request the backend saw.
    json lastFeedRequest() const {
        json last;
        for (const json& r : f.requests())
            if (r["path"] == "/feeds/1.xml")
                last = r;
        return last;
    }

    std::size_t historyRows() { return run(viewModel.getRssHistoryItems()).size(); }

    BackendFixture f;
    NotificationQueue& queue = NotificationQueue::instance();
    NotificationViewModel viewModel;
};

} // namespace

TEST(ConditionalFeed, UnchangedFeedIsNotModifiedAndTheNextVersionIsOffered) {
    Client c;
    const std::string first = c.publish({{"title", "First"}});
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_EQ(c.lastFeedRequest()["status"], 200);
    EXPECT_FALSE(c.lastFeedRequest()["headers"].contains("If-None-Match"));
    ASSERT_TRUE(c.queue.currentNotification.has_value());
    EXPECT_EQ(c.queue.currentNotification->guid.toStdString(), first);
    ASSERT_EQ(c.historyRows(), 1u);
    run(c.queue.endCurrentNotification());

    // Unchanged: a success without a body, nothing offered, nothing recorded.
    c.viewModel.lastRssPullSucceeded = false;
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    const json notModified = c.lastFeedRequest();
    EXPECT_EQ(notModified["status"], 304);
    EXPECT_TRUE(notModified["headers"].contains("If-None-Match"));
    EXPECT_TRUE(notModified["headers"].contains("If-Modified-Since"));
    EXPECT_FALSE(c.queue.currentNotification.has_value());
    EXPECT_TRUE(c.queue.queue.empty());
    EXPECT_EQ(c.historyRows(), 1u);

    // A failed pull keeps the validators: the one after is answered 304 again.
    c.f.fault({{"path_prefix", "/feeds/1"}, {"status", 503}, {"body", "busy"}});
    c.pull();
    EXPECT_FALSE(c.viewModel.lastRssPullSucceeded);
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_EQ(c.lastFeedRequest()["status"], 304);

    // Changed: downloaded in full, the new item shown and recorded.
    const std::string second = c.publish({{"title", "Second"}});
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_EQ(c.lastFeedRequest()["status"], 200);
    ASSERT_TRUE(c.queue.currentNotification.has_value());
    EXPECT_EQ(c.queue.currentNotification->guid.toStdString(), second);
    EXPECT_EQ(c.historyRows(), 2u);
    run(c.queue.endCurrentNotification());
    c.pull();
    EXPECT_EQ(c.lastFeedRequest()["status"], 304);
}

// A feed the parser rejects fails every pull: its validators are dropped, so
// the next pull downloads it again and fails again instead of passing as
// unchanged.
TEST(ConditionalFeed, RejectedFeedIsDownloadedInFullEveryTime) {
    Client c;
    std::vector<ErrorModel> errors;
    c.viewModel.errorLog = [&errors](const ErrorModel& error) {
        errors.push_back(error);
    };
    c.pull(); // an empty feed, taken in: validators kept
    c.pull();
    ASSERT_EQ(c.lastFeedRequest()["status"], 304);

    c.publish({{"title", "Undated"}, {"pub_date", "yesterday"}});
    for (int pull = 0; pull < 2; ++pull) {
        SCOPED_TRACE(pull);
        c.pull();
        EXPECT_FALSE(c.viewModel.lastRssPullSucceeded);
        EXPECT_EQ(c.lastFeedRequest()["status"], 200);
    }
    EXPECT_FALSE(c.lastFeedRequest()["headers"].contains("If-None-Match"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].code, 103);
}

// An item dated beyond the admission window is refused now and admitted at a
// later pull once its time has come: a feed holding one is downloaded in full
// each time, even unchanged.
TEST(ConditionalFeed, ItemDatedInTheFutureIsOfferedAgainUntilItsTimeHasCome) {
    Client c;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto restoreClock = qScopeGuard([&c] {
        c.queue.nowUtc = [] {
            return Instant::nowUtc();
        };
    });
    const std::string later =
        c.publish({{"title", "Later"}, {"pub_date", rfc822(now.addSecs(10 * 60)).toStdString()}});
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_FALSE(c.queue.currentNotification.has_value());

    // Ten minutes on, the same feed: its item is shown.
    c.queue.nowUtc = [now] {
        return Instant::fromQDateTime(now.addSecs(10 * 60 + 5));
    };
    c.pull();
    EXPECT_EQ(c.lastFeedRequest()["status"], 200);
    EXPECT_FALSE(c.lastFeedRequest()["headers"].contains("If-None-Match"));
    ASSERT_TRUE(c.queue.currentNotification.has_value());
    EXPECT_EQ(c.queue.currentNotification->guid.toStdString(), later);
    run(c.queue.endCurrentNotification());

    // Now nothing in it can change: the next pull is conditional.
    c.pull();
    EXPECT_EQ(c.lastFeedRequest()["status"], 304);
}

// A validator that is long or not plain header text is not sent back: the
// next download is unconditional, and it reaches the server and succeeds (one
// of 70 KB used to go out with every later request, which the server refused
// before it counted as a request). A short plain one is still used.
TEST(ConditionalFeed, OnlyShortPlainValidatorsAreSentBack) {
    struct Case {
        const char* what;
        std::string header;
        std::string value;
        bool sentBack;
    };
    const std::string kilobyte = '"' + std::string(1022, 'k') + '"';
    const Case cases[] = {
        {"a 70 KB ETag", "ETag", '"' + std::string(70'000, 'e') + '"', false},
        {"a 70 KB Last-Modified", "Last-Modified", std::string(70'000, 'm'), false},
        {"an ETag of 1025 bytes", "ETag", kilobyte + "x", false},
        {"an ETag with a control character", "ETag", "\"v\x01\"", false},
        {"an ETag that is not ASCII", "ETag", "\"v\xc3\xa9\"", false},
        {"an ETag of 1024 bytes", "ETag", kilobyte, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c;
        const std::string conditionHeader =
            k.header == "ETag" ? "If-None-Match" : "If-Modified-Since";
        c.f.fault({{"path_prefix", "/feeds/1"}, {"headers", {{k.header, k.value}}}});
        c.pull();
        EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
        const std::size_t before = c.f.requests().size();

        c.viewModel.lastRssPullSucceeded = false;
        c.pull();
        const json requests = c.f.requests();
        ASSERT_EQ(requests.size(), before + 1) << "the next pull did not reach the server";
        const json next = c.lastFeedRequest();
        EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
        EXPECT_EQ(next["headers"].contains(conditionHeader), k.sentBack);
        if (k.sentBack) {
            EXPECT_EQ(next["headers"][conditionHeader], k.value);
        }
    }
}

// A server that refuses a conditional request stops no channel: the refused
// validators are forgotten and the next download is unconditional. A server
// error (5xx) keeps them, as the first test shows.
TEST(ConditionalFeed, RefusedConditionalRequestMakesTheNextOneUnconditional) {
    Client c;
    const std::string first = c.publish({{"title", "First"}});
    c.pull();
    ASSERT_EQ(c.lastFeedRequest()["status"], 200);
    run(c.queue.endCurrentNotification());
    c.f.fault({{"path_prefix", "/feeds/1"},
               {"with_header", "If-None-Match"},
               {"status", 400},
               {"body", "conditions refused"},
               {"count", -1}});
    c.pull();
    EXPECT_FALSE(c.viewModel.lastRssPullSucceeded);
    EXPECT_EQ(c.lastFeedRequest()["status"], 400);

    const std::string second = c.publish({{"title", "Second"}});
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_EQ(c.lastFeedRequest()["status"], 200);
    EXPECT_FALSE(c.lastFeedRequest()["headers"].contains("If-None-Match"));
    ASSERT_TRUE(c.queue.currentNotification.has_value());
    EXPECT_EQ(c.queue.currentNotification->guid.toStdString(), second);
    run(c.queue.endCurrentNotification());

    // A connection ended without an answer forgets them as well.
    c.f.backend.send("DELETE", QStringLiteral("/_admin/fault"), {});
    c.pull();
    ASSERT_EQ(c.lastFeedRequest()["status"], 304);
    c.f.fault({{"path_prefix", "/feeds/1"},
               {"with_header", "If-None-Match"},
               {"close", true},
               {"count", -1}});
    c.pull();
    EXPECT_FALSE(c.viewModel.lastRssPullSucceeded);
    c.pull();
    EXPECT_TRUE(c.viewModel.lastRssPullSucceeded);
    EXPECT_FALSE(c.lastFeedRequest()["headers"].contains("If-None-Match"));
}
