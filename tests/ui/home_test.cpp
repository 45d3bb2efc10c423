// Home: the tray menu, page windows, and the presentation of the queue's
// current alert in the application window.
#include "alert_fixture.h"
#include "offscreen_displays.h"

#include "home.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "network/proxy_manager.h"
#include "platform/window_manager.h"
#include "repository/history_repository.h"
#include "service_registry.h"
#include "tray/tray_icon.h"
#include "view_models/notification_view_model.h"

#include "support/test_env.h"
#include "support/test_services.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

// Each case builds a fresh window, navigator and Home, but the queue, logging, configuration and
// window manager are singletons shared by every case, so SetUp and TearDown put them back into a
// known state.
class HomeTest : public ::testing::Test {
protected:
    // Log history is cleared first so recordsContaining counts only this case's records, and
    // queueShowing with two nullopts leaves the shared queue with no current item and no window
    // settings before Home is created.
    void SetUp() override {
        LoggingFacility::instance().clearHistory();
        test::addAppServices(services);
        test::queueShowing(std::nullopt, std::nullopt);

        window = new QWidget();
        // A starting geometry unlike any size asserted later, so those checks show that the code
        // under test moved and resized the window.
        window->setGeometry(10, 10, 1280, 720);
        WindowManager::instance().attach(window);
        // The navigator is installed on the window before Home exists because Home takes it by
        // reference; after setHome, an idle navigator reports depth 1.
        navigator = Navigator::install(window, services, Routes::getRoutes());
        home = new Home(*navigator, services);
        navigator->setHome(home);
        // Runs work queued during construction so no case starts with events from SetUp still
        // pending.
        QCoreApplication::processEvents();
    }

    // The window manager is detached before the window is deleted so it keeps no pointer to a dead
    // widget. window is a QPointer, so if Quit already destroyed the window, data() is null and
    // the delete does nothing.
    void TearDown() override {
        WindowManager::instance().attach(nullptr);
        delete window.data();
        // Configuration and channels live in the ConfigManager singleton; left set, they would
        // change the menu and window settings of the next case.
        ConfigManager::instance().config.reset();
        ConfigManager::instance().channels.clear();
    }

    // Separators are written as "---", so one list pins both the entries and where the separator
    // sits, e.g. Settings, History, About, ---, Quit.
    QStringList menuLabels() const {
        QStringList labels;
        for (const QAction* action : home->tray().contextMenu()->actions())
            labels << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return labels;
    }

    // Triggers only the first entry whose text matches. FAIL inside this void helper returns from
    // the helper only, but still marks the case failed.
    void choose(const QString& label) const {
        for (QAction* action : home->tray().contextMenu()->actions())
            if (action->text() == label)
                return action->trigger();
        FAIL() << "no menu entry " << label.toStdString();
    }

    // Makes `item` current with `settings`, as a queue pass does, and notifies.
    NotificationQueue& present(const RssItemModel& item,
                               const std::optional<NotificationWindowConfigModel>& settings) {
        // Makes the item current, marks the view as needing an update and notifies; processEvents
        // then lets posted work run so the caller sees the finished presentation.
        NotificationQueue& queue = test::queueShowing(item, settings);
        queue.needToUpdateTheView = true;
        queue.notifyListeners();
        QCoreApplication::processEvents();
        return queue;
    }

    // The primary screen's area without panels; alert and page geometries are checked against it,
    // so expectations follow whatever display the run uses.
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    test::DataDir dir;
    ServiceRegistry services;
    // A QPointer turns null when the window is destroyed, which lets the Quit case check
    // destruction and lets TearDown avoid deleting it twice.
    QPointer<QWidget> window;
    Navigator* navigator = nullptr;
    Home* home = nullptr;
};

} // namespace

// The Quit entry and the separator before it depend on hideQuit: no configuration shows them, true
// removes both, false brings them back. Each change is checked only after listeners are notified
// and events run.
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
    // With an alert marked as displayed, choosing Settings pushes nothing, so depth stays at
    // Home's 1 and the window stays hidden.
    NotificationQueue::instance().isDisplayingNotification = true;
    choose(QStringLiteral("Settings"));
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(window->isVisible());

    // Once the alert ends, the menu works again: History becomes the top route and the window
    // shows titled, sized and centred for a page, as a tool window.
    test::run(NotificationQueue::instance().endCurrentNotification());
    choose(QStringLiteral("History"));
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kHistory));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Desktop Notification"));
    // The expected size comes from pageWindowSize itself, fitting the requested 1050 x 800 into
    // the available area, so this checks that the window uses it rather than re-deriving its
    // arithmetic.
    const QSize size = pageWindowSize(QSizeF(1050, 800), QSizeF(available().size())).toSize();
    EXPECT_EQ(window->frameGeometry().size(), size);
    // One pixel of slack allows for rounding when the leftover space is odd and split between both
    // sides.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - available().center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - available().center().y()), 1);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool)) << "never in the taskbar";
}

// Pages only hide the window; the next menu choice replaces them instead of
// stacking another page on them.
TEST_F(HomeTest, MenuChoicesReplaceThePagesOpenedBefore) {
    // Each choice is closed by hiding the window, as the page's OK does, so the next choice meets
    // a hidden page still on the stack.
    for (const char* label : {"Settings", "History", "About", "History", "Settings"}) {
        choose(QString::fromLatin1(label));
        QCoreApplication::processEvents();
        WindowManager::instance().hide(); // the page's OK
    }
    // Delivering pending deferred deletions first lets count() see only pages still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Depth 2 is Home plus the last choice, Settings; the four pages opened before it did not pile
    // up.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kSettings));
    EXPECT_EQ(navigator->count(), 2) << "the replaced pages are gone";
}

// A presentation shows the window on top as a tool window, titled with the item's title and
// without a close button, and clears needToUpdateTheView and isPresentingNotification once done.
TEST_F(HomeTest, PresentsTheCurrentAlertOnTopAtItsPlaceOnce) {
    NotificationQueue& queue =
        present(test::alertItem(QStringLiteral("Fire drill")), test::windowSettings());

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fire drill"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint)); // can_user_close
    EXPECT_TRUE(WindowManager::instance().isPreventClose());
    // The expected rectangle is a 300 x 200 window flush with the bottom-right corner of the
    // available area: with an area of (0, 0, 1920, 1040) it is (1620, 840, 300, 200).
    const QRect area = available();
    EXPECT_EQ(window->frameGeometry(),
              QRect(area.x() + area.width() - 300, area.y() + area.height() - 200, 300, 200));
    EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kNotification));
    EXPECT_TRUE(home->notificationRouteActive);
    EXPECT_FALSE(queue.needToUpdateTheView);
    EXPECT_FALSE(home->isPresentingNotification);

    // Further notifications for the same item present nothing again.
    queue.notifyListeners();
    // Notifying again without a new update pushes no second route and logs no second display, so
    // depth stays 2 and the display record is counted once.
    queue.notifyListeners();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Triggering window display")).size(), 1u);
}

// While isPresentingNotification is set, an update is logged as re-entrant and skipped;
// needToUpdateTheView stays true so it can still be handled later, and depth 1 shows that no route
// was pushed.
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

// Both cases must fill the whole available area and stay on top. They differ in closability: a 100
// % by 100 % size leaves the earlier closable state, while full_screen applies can_user_close
// false.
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
        // Closable is set to true before each case, so closableAfter shows only what the
        // presentation changed.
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

// With no settings the presentation is abandoned: one log record, no current or displayed alert,
// counter.passes at 1, the window hidden and no route pushed.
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
    // Without queue settings neither A nor B is presented; abandoning A inside its own pass must
    // still let the queue reach B.
    queue.windowConfig.reset();
    test::run(queue.addNotifications(
        {test::alertItem(QStringLiteral("A")), test::alertItem(QStringLiteral("B"))}));
    // Waits up to three seconds for the queue to empty and its last pass to end before counting;
    // both items end in displayedNotifications and each is abandoned once.
    EXPECT_TRUE(test::waitUntil([&] { return queue.queue.empty() && !queue.isProcessing; }, 3s));

    EXPECT_EQ(queue.displayedNotifications.size(), 2u);
    EXPECT_EQ(test::recordsContaining(
                  QStringLiteral("Abandoning current notification: no window could be shown"))
                  .size(),
              2u);
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(home->isPresentingNotification);
}

// _resolveWindowConfig prefers the queue's own settings; without them it takes the channel with
// the item's channel id, so 7 gives top_right, and falls back to the first channel for an unknown
// id such as 99. The third argument of test::alertItem is the channel id, as these expectations
// show.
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

// The second push replaces the first route, leaving depth 2. The replaced route going away must
// not clear notificationRouteActive, which still belongs to the live route; only popping that
// route clears it.
TEST_F(HomeTest, ReplacedNotificationRouteDoesNotClearItsSuccessor) {
    home->_pushNotificationRoute();
    home->_pushNotificationRoute(); // replaces the first
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(home->notificationRouteActive);
    navigator->pop();
    EXPECT_FALSE(home->notificationRouteActive);
}

// A right click puts a page away and opens the menu, but never hides a
// displayed alert: hidden, it would stay current out of reach.
TEST_F(HomeTest, RightClickHidesAPageButNeverAnAlertAndQuitDestroysTheWindow) {
    // A right click with a page open hides the window and opens the tray menu; the menu is hidden
    // again by hand before the next step.
    choose(QStringLiteral("About"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->isVisible());
    emit home->tray().rightClicked();
    EXPECT_FALSE(window->isVisible()) << "a page is put away";
    EXPECT_TRUE(home->tray().contextMenu()->isVisible()) << "the menu opens";
    home->tray().contextMenu()->hide();

    // With an alert current, the same right click leaves the window visible and the alert current.
    NotificationQueue& queue =
        present(test::alertItem(QStringLiteral("A")), test::windowSettings());
    ASSERT_TRUE(window->isVisible());
    emit home->tray().rightClicked();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "the alert stays on screen";
    EXPECT_TRUE(queue.currentNotification);
    home->tray().contextMenu()->hide();

    // Delivering pending deferred deletions before the check lets the QPointer show that Quit
    // destroyed the window.
    choose(QStringLiteral("Quit"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// An alert is never offered for minimising, also when it covers the screen by
// percentage after a page (which may be minimised) was shown; minimised (or
// shaded) anyway, it is shown again at once.
TEST_F(HomeTest, AlertCannotBeMinimizedOutOfReach) {
    // The About page allows minimising, so the later flags show the alert turning that off rather
    // than a default.
    WindowManager& wm = WindowManager::instance();
    choose(QStringLiteral("About"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(wm.isMinimizable());
    window->hide();

    // A 100 % by 100 % alert covers the screen, yet must still offer neither minimise nor
    // maximise.
    NotificationWindowConfigModel whole = test::windowSettings();
    whole.dynamicWindowWidth = 100;
    whole.dynamicWindowHeight = 100;
    present(test::alertItem(QStringLiteral("Whole")), whole);
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(wm.isMinimizable());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    // Minimising anyway must be undone: waitUntil waits for the minimised state to clear, and the
    // window must be visible again.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    EXPECT_TRUE(
        test::waitUntil([&] { return !window->windowState().testFlag(Qt::WindowMinimized); }));
    EXPECT_TRUE(window->isVisible());
}

// An alert the window cannot be set up for (no pop-up settings in the
// configuration in use) is recorded "ignored", not "displayed", and the
// window stays hidden.
TEST_F(HomeTest, AlertThatCannotBePresentedIsRecordedIgnored) {
    // Without queue settings the item cannot be presented. Its guid carries the current time in
    // milliseconds so it differs from other items' guids.
    NotificationQueue& queue = NotificationQueue::instance();
    queue.windowConfig.reset();
    RssItemModel item = test::alertItem(QStringLiteral("Unpresentable"));
    item.guid = QStringLiteral("guid-unpresentable-%1").arg(QDateTime::currentMSecsSinceEpoch());
    test::run(queue.addNotification(item));

    std::vector<RSSHistoryItemTableData> rows;
    // History is read only between passes; the wait repeats for up to ten seconds until a row
    // exists, and then exactly one row, with action ignored, must be there.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (!queue.isProcessing)
                rows = test::run(HistoryRepository::instance().getHistoryItems());
            return !rows.empty();
        },
        10s));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rssGuid, item.guid);
    EXPECT_EQ(rows[0].action, QStringLiteral("ignored"));
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(queue.isDisplayingNotification);
    EXPECT_FALSE(window->isVisible());
}

// A pop-up whose display goes away is placed again, by its channel's rules, on
// the display left; so it is after a resolution change of the display it is on.
TEST_F(HomeTest, AlertIsPlacedAgainWhenItsDisplayGoesOrChanges) {
    // Two offscreen displays side by side: an unnamed one at (0, 0, 800, 800) and "second" at
    // (800, 0, 1000, 700). The cursor at (1200, 300) lies on the second, so the alert opens there.
    test::OffscreenDisplays displays;
    ASSERT_TRUE(displays.usable());
    const QRect first(0, 0, 800, 800);
    const QRect second(800, 0, 1000, 700);
    displays.set({test::OffscreenDisplays::display(QString(), first),
                  test::OffscreenDisplays::display(QStringLiteral("second"), second)});
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QCursor::setPos(1200, 300);

    present(test::alertItem(QStringLiteral("Storm")), test::windowSettings());
    ASSERT_TRUE(window->isVisible());
    // QRect::right() and bottom() are one less than the far edge, hence the + 1. For the second
    // display, right() + 1 is 1800 and bottom() + 1 is 700, giving (1500, 500, 300, 200).
    const auto bottomRightOf = [](const QRect& area) {
        return QRect(area.right() + 1 - 300, area.bottom() + 1 - 200, 300, 200);
    };
    ASSERT_EQ(window->frameGeometry(), bottomRightOf(second)) << "shown under the mouse";

    struct Step {
        const char* what;
        QJsonArray screens;
        QRect expected;
    };
    const QRect smaller(0, 0, 640, 480);
    // Unplugging the second display moves the alert to (500, 600, 300, 200) on the first;
    // shrinking the remaining display to 640 x 480 moves it to (340, 280, 300, 200). Each move is
    // awaited for up to three seconds.
    for (const Step& step : {Step{"the display showing it is unplugged",
                                  {test::OffscreenDisplays::display({}, first)},
                                  bottomRightOf(first)},
                             Step{"the display left gets a lower resolution",
                                  {test::OffscreenDisplays::display({}, smaller)},
                                  bottomRightOf(smaller)}}) {
        SCOPED_TRACE(step.what);
        displays.set(step.screens);
        EXPECT_TRUE(test::waitUntil([&] { return window->frameGeometry() == step.expected; }, 3s))
            << "at " << window->frameGeometry().x() << "," << window->frameGeometry().y();
        EXPECT_TRUE(window->isVisible());
    }
    // One log record for each display change that moved the alert, so two.
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Displays changed: alert window placed again"))
                  .size(),
              2u);
}
