#include "desktop_alerts_app.h"

#include "app_services.h"
#include "app_theme.h"
#include "home.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "platform/window_manager.h"

#include "managers/catch_up_trigger.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/notification_queue.h"
#include "managers/timer_manager.h"
#include "network/history_uploader.h"
#include "network/rss_feed_service.h"
#include "utils/async.h"

#include <QPointer>
#include <QTimer>

namespace vestrel {

DesktopAlertsApp::DesktopAlertsApp(QObject* parent)
    : QObject(parent)
    , m_services(std::make_unique<ServiceRegistry>()) {
    // Light only, also on a desktop with a dark theme.
    AppTheme::install();
    registerAppServices(*m_services);
    initState();

    // The application window's pages, Home at the root.
    Navigator* navigator =
        Navigator::install(WindowManager::instance().window(), *m_services, Routes::getRoutes());
    Home* home = new Home(*navigator, *m_services);
    navigator->setHome(home);
    m_navigator = navigator;
    m_home = home;
}

Navigator* DesktopAlertsApp::navigator() const {
    return static_cast<Navigator*>(m_navigator.data());
}

Home* DesktopAlertsApp::home() const {
    return static_cast<Home*>(m_home.data());
}

DesktopAlertsApp::~DesktopAlertsApp() {
    // Without a host window the navigator belongs to the root.
    if (m_navigator && !m_navigator->parentWidget())
        delete m_navigator;
    dispose();
}

namespace {

QCoro::Task<> restoreRecords(NotificationQueue& queue) {
    // Records a killed run left half done are finished before the outbox is
    // counted, so that their uploads are among those sent again.
    QCoro::Task<> restoring = queue.restoreStored();
    co_await std::move(restoring);
    QCoro::Task<> resuming = HistoryUploader::instance().resumeStored();
    co_await std::move(resuming);
}

} // namespace

void DesktopAlertsApp::initState() {
    // Polling that starts again after a factory reset, or on another
    // connection, downloads every feed in full.
    ConfigManager::onFactoryReset = [this] {
        RssFeedService::validatorCache().clear();
        m_services->get<TimerManager>().removeNotificationIntervals();
    };
    connect(&m_services->get<ConnectivityManager>(), &ChangeNotifier::changed, this,
            [] { RssFeedService::validatorCache().clear(); });
    // A configuration taken in with nothing polled (the first fetch failed,
    // the client was reset and is active again) starts polling at once.
    ConfigManager::onConfigInUse = [this] {
        spawn(m_services->get<TimerManager>().startPollingIfIdle(*m_services));
    };
    // Waking from sleep or a regained network pulls every channel at once.
    auto* catchUp = new CatchUpTrigger(this);
    connect(catchUp, &CatchUpTrigger::catchUpWanted, this,
            [this] { m_services->get<TimerManager>().pullEveryChannelNow(); });
    connect(this, &DesktopAlertsApp::resumedFromSleep, catchUp,
            [catchUp] { catchUp->onPrepareForSleep(false); });
    catchUp->watchSystem();
    // The start-up requests run once the event loop turns (after the first frame).
    QTimer::singleShot(0, this, [this] {
        // What an earlier run recorded is read back, and the history uploads
        // it could not deliver are sent again.
        spawn(restoreRecords(m_services->get<NotificationQueue>()));
        spawn(initialRequests());
    });
}

QCoro::Task<> DesktopAlertsApp::initialRequests() {
    const QPointer<DesktopAlertsApp> self(this);
    try {
        co_await m_services->get<ConfigManager>().getNewConfigsFromServer();
    } catch (const std::exception& e) {
        // Polling still starts with whatever configuration is held.
        LoggingFacility::instance().handle(e);
    }
    if (!self)
        co_return;
    // The configuration taken in above may have started polling already.
    co_await m_services->get<TimerManager>().startPollingIfIdle(*m_services);
}

void DesktopAlertsApp::dispose() {
    m_services->get<TimerManager>().removeNotificationIntervals();
    RssFeedService::validatorCache().clear();
    ConfigManager::onFactoryReset = nullptr;
    ConfigManager::onConfigInUse = nullptr;
}

} // namespace vestrel
