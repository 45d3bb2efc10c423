// Home: the tray menu, page windows, and the presentation of the queue's
// current alert in the application window.
#include "alert_fixture.h"

#include "home.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "network/proxy_manager.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "tray/tray_icon.h"
#include "view_models/notification_view_model.h"

#include "support/test_env.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace vestrel;

namespace {

class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoggingFacility::instance().clearHistory();
        test::addAppServices(services);
        test::queueShowing(std::nullopt, std::nullopt);

        window = new QWidget();
        window->setGeometry(10, 10, 1280, 720);
        WindowManager::instance().attach(window);
        navigator = Navigator::install(window, services, Routes::getRoutes());
        home = new Home(*navigator, services);
        navigator->setHome(home);
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        WindowManager::instance().attach(nullptr);
        delete window.data();
        ConfigManager::instance().config.reset();
        ConfigManager::instance().channels.clear();
    }

    QStringList menuLabels() const {
        QStringList labels;
        for (const QAction* action : home->tray().contextMenu()->actions())
            labels << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return labels;
    }

    void choose(const QString& label) const {
        for (QAction* action : home->tray().contextMenu()->actions())
            if (action->text() == label)
                return action->trigger();
        FAIL() << "no menu entry " << label.toStdString();
    }

    // Makes `item` current with `settings`, as a queue pass does, and notifies.
    NotificationQueue& present(const RssItemModel& item,
                               const std::optional<NotificationWindowConfigModel>& settings) {
        NotificationQueue& queue = test::queueShowing(item, settings);
        queue.needToUpdateTheView = true;
        queue.notifyListeners();
        QCoreApplication::processEvents();
        return queue;
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    test::DataDir dir;
    ServiceRegistry services;
    QPointer<QWidget> window;
    Navigator* navigator = nullptr;
    Home* home = nullptr;
};

} // namespace

TEST_F(HomeTest, TrayMenuFollowsHideQuit) {
    const QStringList full = {QStringLiteral("Settings"), QStringLiteral("History"),
                              QStringLiteral("About"), QStringLiteral("---"),
                              QStringLiteral("Quit")};
    EXPECT_EQ(menuLabels(), full) << "no configuration at all shows Quit";

    ConfigManager& configs = ConfigManager::instance();
    configs.config = ConfigModel{};
    configs.config->hideQuit = true;
    configs.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(menuLabels(), QStringList({QStringLiteral("Settings"), QStringLiteral("History"),
                                         QStringLiteral("About")}));

    configs.config->hideQuit = false;
    configs.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(menuLabels(), full);
}

TEST_F(HomeTest, MenuOpensPagesOnlyWhileNoAlertIsDisplayed) {
    NotificationQueue::instance().isDisplayingNotification = true;
    choose(QStringLiteral("Settings"));
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(window->isVisible());

    test::run(NotificationQueue::instance().endCurrentNotification());
    choose(QStringLiteral("History"));
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kHistory));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Desktop Notification"));
    const QSize size = pageWindowSize(QSizeF(1050, 800), QSizeF(available().size())).toSize();
    EXPECT_EQ(window->frameGeometry().size(), size);
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - available().center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - available().center().y()), 1);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool)) << "never in the taskbar";
}

// Pages only hide the window; the next menu choice replaces them instead of
// stacking another page on them.
TEST_F(HomeTest, MenuChoicesReplaceThePagesOpenedBefore) {
    for (const char* label : {"Settings", "History", "About", "History", "Settings"}) {
        choose(QString::fromLatin1(label));
        QCoreApplication::processEvents();
        WindowManager::instance().hide(); // the page's OK
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kSettings));
    EXPECT_EQ(navigator->count(), 2) << "the replaced pages are gone";
}

TEST_F(HomeTest, PresentsTheCurrentAlertOnTopAtItsPlaceOnce) {
    NotificationQueue& queue =
        present(test::alertItem(QStringLiteral("Fire drill")), test::windowSettings());

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fire drill"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint)); // can_user_close
    EXPECT_TRUE(WindowManager::instance().isPreventClose());
    const QRect area = available();
    EXPECT_EQ(window->frameGeometry(),
              QRect(area.x() + area.width() - 300, area.y() + area.height() - 200, 300, 200));
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kNotification));
    EXPECT_TRUE(home->notificationRouteActive);
    EXPECT_FALSE(queue.needToUpdateTheView);
    EXPECT_FALSE(home->isPresentingNotification);

    // Further notifications for the same item present nothing again.
    queue.notifyListeners();
    queue.notifyListeners();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Triggering window display")).size(), 1u);
}

TEST_F(HomeTest, UpdateDuringAPresentationIsLeftForLater) {
    NotificationQueue& queue =
        test::queueShowing(test::alertItem(QStringLiteral("A")), test::windowSettings());
    queue.needToUpdateTheView = true;
    home->isPresentingNotification = true;
    queue.notifyListeners();
    EXPECT_EQ(test::recordsContaining(
                  QStringLiteral("Already presenting a notification window — ignoring "
                                 "re-entrant update"))
                  .size(),
              1u);
    EXPECT_TRUE(queue.needToUpdateTheView);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(HomeTest, FullScreenCoversTheVisibleArea) {
    struct Case {
        const char* what;
        bool flag;
        std::optional<std::int64_t> percent;
        bool closableAfter; // the window was closable before
    };
    for (const Case c : {Case{"100 % x 100 % leaves the window settings", false, 100, true},
                         Case{"full_screen applies can_user_close", true, 30, false}}) {
        SCOPED_TRACE(c.what);
        WindowManager::instance().setClosable(true);
        NotificationWindowConfigModel s = test::windowSettings();
        s.fullScreen = c.flag;
        s.dynamicWindowWidth = c.percent;
        s.dynamicWindowHeight = c.percent;
        s.canUserClose = false;
        present(test::alertItem(QString::fromLatin1(c.what)), s);
        EXPECT_EQ(window->frameGeometry(), available());
        EXPECT_EQ(WindowManager::instance().isClosable(), c.closableAfter);
        EXPECT_TRUE(WindowManager::instance().isAlwaysOnTop());
    }
}

TEST_F(HomeTest, AnAlertWithoutWindowSettingsIsAbandonedForTheNext) {
    test::PassCounter counter(NotificationQueue::instance());
    NotificationQueue& queue = present(test::alertItem(QStringLiteral("A")), std::nullopt);

    EXPECT_EQ(test::recordsContaining(
                  QStringLiteral("Abandoning current notification: no window could be shown"))
                  .size(),
              1u);
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(queue.isDisplayingNotification);
    EXPECT_EQ(counter.passes, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(home->isPresentingNotification);
}

// The presentation is abandoned inside the notification of the pass that made
// the item current; the item waiting behind it is still reached.
TEST_F(HomeTest, AbandonedPresentationInsideAPassLeadsToTheNextItem) {
    NotificationQueue& queue = NotificationQueue::instance();
    queue.windowConfig.reset();
    test::run(queue.addNotifications(
        {test::alertItem(QStringLiteral("A")), test::alertItem(QStringLiteral("B"))}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue.queue.empty() && !queue.isProcessing; }, 3000));

    EXPECT_EQ(queue.displayedNotifications.size(), 2u);
    EXPECT_EQ(test::recordsContaining(
                  QStringLiteral("Abandoning current notification: no window could be shown"))
                  .size(),
              2u);
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(home->isPresentingNotification);
}

TEST_F(HomeTest, ChannelSettingsStandInForMissingQueueSettings) {
    ChannelModel first, second;
    first.id = 1;
    first.notificationWindowConfig.windowPosition = QStringLiteral("top_left");
    second.id = 7;
    second.notificationWindowConfig.windowPosition = QStringLiteral("top_right");
    ConfigManager::instance().channels = {first, second};
    NotificationQueue::instance().windowConfig.reset();

    EXPECT_EQ(
        home->_resolveWindowConfig(test::alertItem(QStringLiteral("A"), {}, 7))->windowPosition,
        QStringLiteral("top_right"));
    EXPECT_EQ(
        home->_resolveWindowConfig(test::alertItem(QStringLiteral("A"), {}, 99))->windowPosition,
        QStringLiteral("top_left"));
    NotificationQueue::instance().windowConfig = test::windowSettings();
    EXPECT_EQ(
        home->_resolveWindowConfig(test::alertItem(QStringLiteral("A"), {}, 7))->windowPosition,
        QStringLiteral("bottom_right"));
}

TEST_F(HomeTest, ReplacedNotificationRouteDoesNotClearItsSuccessor) {
    home->_pushNotificationRoute();
    home->_pushNotificationRoute(); // replaces the first
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(home->notificationRouteActive);
    navigator->pop();
    EXPECT_FALSE(home->notificationRouteActive);
}

TEST_F(HomeTest, RightClickHidesEvenAnAlertAndQuitDestroysTheWindow) {
    NotificationQueue& queue =
        present(test::alertItem(QStringLiteral("A")), test::windowSettings());
    ASSERT_TRUE(window->isVisible());
    emit home->tray().rightClicked();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(queue.currentNotification) << "the alert stays current";

    choose(QStringLiteral("Quit"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}
