// Catch-up pulls: what sets them off (waking from sleep, a regained network)
// and the pull of every channel they start, against the demo backend.
#include "backend_fixture.h"
#include "test_env.h"
#include "test_services.h"
#include "wait.h"

#include "managers/catch_up_trigger.h"
#include "managers/config_manager.h"
#include "managers/timer_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <string>

using namespace vestrel;
using namespace std::chrono_literals;
using namespace vestrel::test;
using json = nlohmann::json;
using R = QNetworkInformation::Reachability;

namespace {

std::map<std::string, int> feedRequestsByPath(const BackendFixture& f) {
    std::map<std::string, int> counts;
    for (const json& r : f.requests()) {
        const std::string path = r["path"].get<std::string>();
        if (path.rfind("/feeds/", 0) == 0)
            ++counts[path];
    }
    return counts;
}

} // namespace

TEST(CatchUpTrigger, AsksOnWakeAndOnRegainedNetworkOnceForCloseEvents) {
    struct Case {
        const char* what;
        std::function<void(CatchUpTrigger&)> events;
        int asked;
    };
    const Case cases[] = {
        {"going to sleep", [](CatchUpTrigger& t) { t.onPrepareForSleep(true); }, 0},
        {"waking", [](CatchUpTrigger& t) { t.onPrepareForSleep(false); }, 1},
        {"first report online", [](CatchUpTrigger& t) { t.onReachabilityChanged(R::Online); }, 0},
        {"offline then online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Disconnected);
             t.onReachabilityChanged(R::Online);
         },
         1},
        {"local network then online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Local);
             t.onReachabilityChanged(R::Online);
         },
         1},
        {"online stays online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Online);
             t.onReachabilityChanged(R::Online);
         },
         0},
        {"waking brings the network back",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Disconnected);
             t.onPrepareForSleep(true);
             t.onPrepareForSleep(false);
             t.onReachabilityChanged(R::Online);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatchUpTrigger trigger;
        QSignalSpy asked(&trigger, &CatchUpTrigger::catchUpWanted);
        c.events(trigger);
        EXPECT_EQ(asked.count(), c.asked);
    }
}

// A wake-up pulls every channel once at once, long before its hourly timer
// would, and each timer keeps its schedule.
TEST(CatchUpTrigger, WakingPullsEveryChannelOnceAndLeavesTheTimersAlone) {
    BackendFixture f;
    json config = f.servedConfig();
    ASSERT_GE(config["channels"].size(), 2u);
    for (json& channel : config["channels"])
        channel["rss_pull_interval"] = 3600;
    f.putConfig(config);
    f.connect();
    run(ConfigManager::instance().getNewConfigsFromServer());

    ServiceRegistry registry;
    test::addAppServices(registry);
    TimerManager& manager = TimerManager::instance();
    run(manager.setNotificationsRetrievalTimer(registry));
    ASSERT_EQ(manager.timers.size(), static_cast<qsizetype>(config["channels"].size()));

    CatchUpTrigger trigger;
    QObject::connect(&trigger, &CatchUpTrigger::catchUpWanted, &manager,
                     [&manager] { manager.pullEveryChannelNow(); });
    NotificationViewModel& viewModel = registry.get<NotificationViewModel>();
    QSignalSpy pulls(&viewModel, &NotificationViewModel::pullOutcomeChanged);
    EXPECT_TRUE(feedRequestsByPath(f).empty());

    QElapsedTimer took;
    took.start();
    trigger.onPrepareForSleep(false);
    trigger.onPrepareForSleep(false); // the same wake-up reported twice
    EXPECT_TRUE(waitUntil([&] { return pulls.count() >= manager.timers.size(); }, 5s));
    EXPECT_LT(took.elapsed(), 1000);
    // Room for a second pull of a channel, which must not come.
    expectQuietFor(200ms);

    std::map<std::string, int> expected;
    for (const json& channel : config["channels"]) {
        const std::string url = channel["rss_url"];
        expected[url.substr(url.find("/feeds/"))] = 1;
    }
    EXPECT_EQ(feedRequestsByPath(f), expected);
    EXPECT_TRUE(viewModel.lastRssPullSucceeded);
    for (const QPointer<QTimer>& timer : manager.timers) {
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 3'600'000);
        EXPECT_GT(timer->remainingTime(), 3'590'000);
    }
    manager.removeNotificationIntervals();
}
