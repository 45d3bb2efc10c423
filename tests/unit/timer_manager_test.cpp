// Feed polling timers: their periods, and how timers of several starts add up.
#include "test_env.h"
#include "test_services.h"

#include "managers/config_manager.h"
#include "managers/timer_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vestrel;
using namespace vestrel::test;

namespace {

ConfigModel configWithIntervals(std::initializer_list<qint64> intervals) {
    ConfigModel config;
    std::int64_t id = 0;
    for (qint64 seconds : intervals) {
        ChannelModel channel;
        channel.id = ++id;
        channel.channelName = QStringLiteral("Channel %1").arg(id);
        channel.rssUrl = QStringLiteral("http://127.0.0.1:9/feeds/%1.xml").arg(id);
        channel.rssPullInterval = seconds;
        config.channels.push_back(channel);
    }
    return config;
}

} // namespace

TEST(NotificationViewModel, IntervalTextAndTimerPeriod) {
    constexpr qint64 kMaxSeconds = std::numeric_limits<int>::max() / 1000;
    const struct {
        qint64 seconds;
        const char* text;
        int periodMs;
    } cases[] = {
        {60, "0:01:00.000000", 60'000},
        {1, "0:00:01.000000", 1'000},
        {3661, "1:01:01.000000", 3'661'000},
        {90061, "25:01:01.000000", 90'061'000},
        // No lower bound comes with the configuration: at most one pull a second.
        {0, "0:00:00.000000", 1'000},
        {-5, "-0:00:05.000000", 1'000},
        // Beyond the timer's range: as rarely as it allows.
        {kMaxSeconds, "596:31:23.000000", static_cast<int>(kMaxSeconds * 1000)},
        {kMaxSeconds + 1, "596:31:24.000000", std::numeric_limits<int>::max()},
        {std::numeric_limits<qint64>::max(), "2562047788015215:30:07.000000",
         std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotificationViewModel::intervalText(c.seconds), QString::fromLatin1(c.text))
            << c.seconds;
        EXPECT_EQ(NotificationViewModel::timerIntervalMs(c.seconds), c.periodMs) << c.seconds;
    }
}

TEST(TimerManager, TimersOfEveryStartRunSideBySideUntilRemoved) {
    ServiceRegistry registry;
    test::addAppServices(registry);
    TimerManager& manager = TimerManager::instance();

    // Without a configuration nothing is polled.
    run(manager.setNotificationsRetrievalTimer(registry));
    EXPECT_TRUE(manager.timers.isEmpty());

    ConfigManager::instance().config = configWithIntervals({60, 0, 3600});
    run(manager.setNotificationsRetrievalTimer(registry));
    ASSERT_EQ(manager.timers.size(), 3);
    const std::vector<int> firstPeriods{60'000, 1'000, 3'600'000};
    for (int i = 0; i < 3; ++i) {
        QTimer* timer = manager.timers[i];
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), firstPeriods[i]);
    }
    const QList<QPointer<QTimer>> first = manager.timers;

    // A later start adds its timers and keeps the earlier ones.
    ConfigManager::instance().config = configWithIntervals({10, 20});
    run(manager.setNotificationsRetrievalTimer(registry));
    ASSERT_EQ(manager.timers.size(), 5);
    EXPECT_EQ(manager.timers.mid(0, 3), first);
    EXPECT_EQ(manager.timers[3]->interval(), 10'000);
    EXPECT_EQ(manager.timers[4]->interval(), 20'000);
    for (const QPointer<QTimer>& timer : manager.timers)
        EXPECT_TRUE(timer->isActive());

    const QList<QPointer<QTimer>> all = manager.timers;
    manager.removeNotificationIntervals();
    EXPECT_TRUE(manager.timers.isEmpty());
    for (const QPointer<QTimer>& timer : all)
        EXPECT_FALSE(timer && timer->isActive());
    run(yieldToEventLoop());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QTimer>& timer : all)
        EXPECT_TRUE(timer.isNull());
}
