/*
 * Runs the application's tray-resident window. A Home widget builds the tray menu from the route
 * table, opens pages in the single shared window, and presents each alert the NotificationQueue
 * makes current. Presentation is a coroutine started on every queue change: it picks the display
 * under the cursor, computes the alert geometry, pushes the notification route and shows the
 * window always on top. If nothing could be shown, it abandons the alert through the queue. The
 * flags isPresentingNotification and notificationRouteActive, with a route generation counter, are
 * shared by that coroutine, the tray handlers and placeNotificationAgain, which moves a displayed
 * alert when the screens change.
 */
#include "home.h"

#include "managers/config_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "platform/screen_change_watcher.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "tray/tray_icon.h"
#include "utils/async.h"
#include "utils/bool_text.h"
#include "utils/idle_memory.h"
#include "utils/logging/log.h"
#include "view_models/notification_view_model.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace vestrel {

namespace {

// Full screen takes the screen size passed in, with resizing allowed only around the setSize call
// and turned off after it. Otherwise the computed size is used and the resizable setting is left
// as it was, so callers set it themselves where needed.
void applyAlertGeometry(WindowManager& wm, const NotificationWindowGeometry& geometry,
                        QSize screen) {
    if (geometry.fullScreen) {
        // Covers the display's visible area; the window manager's own
        // full-screen mode is not used.
        wm.setResizable(true);
        wm.setSize(screen);
        wm.setPosition(geometry.position.toPoint());
        wm.setResizable(false);
    } else {
        wm.setSize(geometry.size.toSize());
        wm.setPosition(geometry.position.toPoint());
    }
}

} // namespace

// --- Home --------------------------------------------------------------------

Home::Home(Navigator& navigator, ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_services(services) {
    m_tray = new TrayIcon(this);
    // The tray menu reads hideQuit, so take it before the first menu is built.
    build();

    // initState
    WindowManager& wm = WindowManager::instance();
    // A close request goes to onWindowClose, which only hides the window, so later pages and
    // alerts can reuse the same window.
    connect(&wm, &WindowManager::closeRequested, this, [this] { spawn(onWindowClose()); });
    connect(&wm, &WindowManager::focused, this, [this] { onWindowFocus(); });
    // Together with the call at the end of the constructor, tray setup runs twice at startup;
    // _onTrayReady copes with this by connecting its click handlers only once.
    spawn(initSystemTray());
    spawn(m_services.get<DeviceDataManager>().getDeviceSpecificData());
    wm.hide();
    connect(&m_services.get<NotificationQueue>(), &ChangeNotifier::changed, this,
            [this] { spawn(_onNotificationQueueUpdate()); });
    // Once the last alert has ended and nothing waits, the memory it used goes
    // back to the system.
    m_idleMemory = new IdleMemoryRelease(std::chrono::seconds(2), this);
    // Connected after the presentation handler on the same signal, so Qt runs it second for each
    // change. The release is scheduled only when the queue is fully idle: no current alert, none
    // displayed, none waiting.
    connect(&m_services.get<NotificationQueue>(), &ChangeNotifier::changed, this, [this] {
        const NotificationQueue& queue = m_services.get<NotificationQueue>();
        if (!queue.currentNotification && !queue.isDisplayingNotification && queue.queue.empty())
            m_idleMemory->schedule();
    });

    // A display removed, or a work area changed, under a displayed alert.
    auto* screens = new ScreenChangeWatcher(ScreenChangeWatcher::kDefaultSettle, this);
    connect(screens, &ScreenChangeWatcher::changed, this, [this] { placeNotificationAgain(); });

    // The page depends on the configuration: rebuilt, and the tray menu with
    // it, whenever the configuration changes.
    connect(&m_services.get<ConfigManager>(), &ChangeNotifier::changed, this, [this] {
        // build must run first so that the rebuilt menu sees the new hideQuit.
        build();
        didChangeDependencies();
    });
    didChangeDependencies();
}

// dispose: the queue and window-event connections end with this object.
Home::~Home() = default;

// Without a loaded configuration, hideQuit is false and the Quit item is offered.
void Home::build() {
    const std::optional<ConfigModel>& config = m_services.get<ConfigManager>().config;
    hideQuit = config && config->hideQuit;
}

void Home::didChangeDependencies() {
    spawn(initSystemTray());
}

// This coroutine does not await the tray. It hands the init task to spawn together with
// _onTrayReady, which builds the menu.
QCoro::Task<> Home::initSystemTray() {
    // The tray belongs to this page: its menu is set only while the page lives.
    QCoro::Task<> init = m_tray->initTray(QString::fromLatin1(kIconAsset));
    spawn(this, std::move(init), [this] { _onTrayReady(); });
    co_return;
}

void Home::_onTrayReady() {
    // Tray setup runs again on every configuration change. The flag keeps the click handlers from
    // being connected once per run, which would make Qt call them several times per click.
    if (!m_trayHandlersRegistered) {
        m_trayHandlersRegistered = true;
        connect(m_tray, &TrayIcon::clicked, this, [this] { m_tray->popUpContextMenu(); });
        connect(m_tray, &TrayIcon::rightClicked, this, [this] { onTrayRightClick(); });
    }
    std::vector<TrayMenuItem> items;
    // Adds one item per route with a menuLabel, in route-table order. Route and size are captured
    // by value, so an item does not depend on the PageEntry it was built from.
    for (const PageEntry& page : Routes::pages()) {
        if (page.menuLabel.isEmpty())
            continue;
        const QString route = QString::fromLatin1(page.route);
        const QSize size = page.windowSize;
        items.push_back(
            TrayMenuItem::item(page.menuLabel, [this, route, size] { openPage(route, size); }));
    }
    // Quit is appended last, after a separator, unless the configuration sets hideQuit.
    if (!hideQuit) {
        items.push_back(TrayMenuItem::separatorItem());
        items.push_back(TrayMenuItem::item(QStringLiteral("Quit"),
                                           [] { WindowManager::instance().destroy(); }));
    }
    spawn(m_tray->setContextMenu(std::move(items)));
}

// True while the queue reports an alert displayed, or while _onNotificationQueueUpdate is still
// presenting one.
bool Home::isAlertDisplayed() const {
    const NotificationQueue& queue = m_services.get<NotificationQueue>();
    return queue.isDisplayingNotification || isPresentingNotification;
}

void Home::onTrayRightClick() {
    // A right click puts a page away, never a displayed alert: hidden, the
    // alert would stay current out of reach while later ones queue behind it.
    // Either way it opens the menu, as it does on most desktops.
    if (!isAlertDisplayed())
        WindowManager::instance().hide();
    m_tray->popUpContextMenu();
}

void Home::openPage(const QString& route, QSize size) {
    // No page opens while an alert is displayed.
    if (m_services.get<NotificationQueue>().isDisplayingNotification)
        return;
    WindowManager::instance().hide();
    // Pages only hide the window when they are done, so the pages opened
    // before are still on the navigator: the new one takes their place rather
    // than piling up on them for the life of the process.
    while (m_navigator.pop()) {
    }
    // The route is pushed before setupWindow runs, so the page is in place when the window is
    // shown.
    m_navigator.push(route);
    spawn(setupWindow(size));
}

// The requested size passes through pageWindowSizeOnPrimaryDisplay. Unlike an alert, a page window
// is centred, resizable, minimisable and closable. Anything thrown in the ready callback is logged
// there and does not reach the caller.
QCoro::Task<> Home::setupWindow(QSize requested) {
    const QSize size = pageWindowSizeOnPrimaryDisplay(requested);

    WindowOptions options;
    options.center = true;
    options.fullScreen = false;
    options.skipTaskbar = true;
    options.title = QStringLiteral("Desktop Notification");
    WindowManager& wm = WindowManager::instance();
    spawn(wm.waitUntilReadyToShow(options, [&wm, size] {
        try {
            wm.setSize(size);
            wm.center();
            wm.setResizable(true);
            wm.setMinimizable(true);
            wm.setClosable(true);
            wm.setHasShadow(true);
            wm.setFullScreen(false);
            wm.setPreventClose(true);
            wm.show();
        } catch (...) {
            LoggingFacility::instance().handle(std::current_exception());
        }
    }));
    co_return;
}

QCoro::Task<> Home::onWindowClose() {
    WindowManager::instance().hide();
    co_return;
}

void Home::onWindowFocus() {
    update();
}

// --- Alert presentation --------------------------------------------------------

QCoro::Task<> Home::_onNotificationQueueUpdate() {
    // Runs on each queue change, but presents only when the queue asks for a view update and has a
    // current notification.
    NotificationQueue& queue = m_services.get<NotificationQueue>();
    Log::w(QStringLiteral("NotificationQueue listener triggered - needToUpdateTheView: ") +
           boolText(queue.needToUpdateTheView) + QStringLiteral(", isDisplaying: ") +
           boolText(queue.isDisplayingNotification));
    if (!queue.needToUpdateTheView || !queue.currentNotification)
        co_return;
    // A change that arrives while an earlier presentation is suspended is dropped, not queued.
    // needToUpdateTheView is still set, so a later change can present it.
    if (isPresentingNotification) {
        Log::w(QStringLiteral(
            "Already presenting a notification window — ignoring re-entrant update"));
        co_return;
    }
    isPresentingNotification = true;
    // Cleared before the first co_await so that, once this presentation ends, a later change does
    // not present the same notification again.
    queue.needToUpdateTheView = false;
    Log::w(QStringLiteral("Triggering window display from listener..."));

    // Home may be destroyed while this coroutine is suspended. The QPointer is then null, and each
    // resume point checks it before touching members.
    const QPointer<Home> self(this);
    // The exception is kept and handled after the try block because co_await cannot appear in a
    // catch handler, and abandoning the alert needs one.
    std::exception_ptr failure;
    try {
        const Display display = co_await _getActiveDisplay();
        if (!self)
            co_return;
        const double dpr = kViewDevicePixelRatio;
        const double sf = display.scaleFactor.value_or(1.0);
        const ScreenArea area = screenAreaOf(display, dpr);
        Log::w(QStringLiteral("Windows display: sf=") + realText(sf) + QStringLiteral(", dpr=") +
               realText(dpr) + QStringLiteral(", screenSize=") + sizeText(area.size) +
               QStringLiteral(", offset=") + offsetText(area.origin));

        // Copied so that the title and channel used below belong to the alert that started this
        // presentation.
        const std::optional<RssItemModel> item = queue.currentNotification;
        const bool shown = co_await setupNotificationView(_resolveWindowConfig(item), area.size,
                                                          item, area.origin);
        if (!self)
            co_return;
        // false means a missing window config or item. The alert is then abandoned rather than
        // left current with no window.
        if (!shown)
            co_await _abandonCurrentNotification(QStringLiteral("no window could be shown"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Log::w(QStringLiteral("Failed to present notification window"), errorText(failure));
        // If abandoning fails too, the flag is still reset before the exception propagates;
        // otherwise the guard above would drop every later alert.
        try {
            co_await _abandonCurrentNotification(QStringLiteral("presentation failed"));
        } catch (...) {
            if (self)
                isPresentingNotification = false;
            throw;
        }
    }
    if (self)
        isPresentingNotification = false;
}

// Passes the queue the reason together with a callback that hides the window.
QCoro::Task<> Home::_abandonCurrentNotification(QString reason) {
    Log::w(QStringLiteral("Abandoning current notification: ") + reason);
    std::function<void()> hide = [] {
        WindowManager::instance().hide();
    };
    // Named before it is awaited (coroutine rules: utils/async.h).
    QCoro::Task<> ending = m_services.get<NotificationQueue>().abandonCurrentNotification(
        std::move(reason), std::move(hide));
    co_await std::move(ending);
}

void Home::_pushNotificationRoute() {
    // Each push gets a new generation. For example, alert A pushes generation 1 and alert B
    // replaces it with generation 2; when A's route completes, 1 differs from 2, so
    // notificationRouteActive stays true for B.
    const std::int64_t generation = ++notificationRouteGeneration;
    const QPointer<Home> self(this);
    auto completed = [self, generation] {
        // The end of a replaced route must not clear its successor's flag.
        if (self && self->notificationRouteGeneration == generation)
            self->notificationRouteActive = false;
    };
    // An alert route already on the navigator is replaced rather than stacked, so consecutive
    // alerts leave a single notification route.
    if (notificationRouteActive)
        m_navigator.pushReplacement(Routes::kNotification, completed);
    else
        m_navigator.push(Routes::kNotification, completed);
    notificationRouteActive = true;
}

QCoro::Task<bool>
Home::setupNotificationView(std::optional<NotificationWindowConfigModel> windowConfig,
                            QSizeF screenSize, std::optional<RssItemModel> item,
                            std::optional<QPointF> origin) {
    Log::w(QStringLiteral("setupNotificationView called - notification: ") +
           (item ? item->title : QStringLiteral("null")) + QStringLiteral(", windowConfig: ") +
           boolText(windowConfig.has_value()));
    // Returns false without touching the window or navigator; the caller treats that as nothing
    // shown.
    if (!item || !windowConfig) {
        Log::w(QStringLiteral("setupNotificationView skipped - currentNotification: ") +
               boolText(item.has_value()) + QStringLiteral(", windowConfig: ") +
               boolText(windowConfig.has_value()));
        co_return false;
    }
    Log::w(QStringLiteral("Setting up notification window..."));

    const NotificationWindowGeometry geometry =
        notificationWindowGeometry(*windowConfig, screenSize, origin);
    m_services.get<NotificationViewModel>().setNotificationWindowSize(geometry.size.toSize());

    WindowOptions options;
    options.alwaysOnTop = true;
    options.skipTaskbar = true;
    options.title = item->title;

    _pushNotificationRoute();

    WindowManager& wm = WindowManager::instance();
    const QSize screen = screenSize.toSize();
    // Copied out so the ready callback captures only values and does not refer to windowConfig.
    const bool canUserClose = windowConfig->canUserClose;
    co_await wm.waitUntilReadyToShow(options, [&wm, geometry, screen, canUserClose] {
        try {
            applyAlertGeometry(wm, geometry, screen);
            // Ordinary alerts are fixed in size, shadowed, not minimisable, and closable only as
            // the config says. An alert that is full screen by percentage keeps its other
            // settings.
            if (!geometry.fullScreenByPercentage) {
                wm.setClosable(canUserClose);
                wm.setPreventClose(true);
                wm.setHasShadow(true);
                wm.setMinimizable(false);
                wm.setResizable(false);
            } else {
                // Whatever else is left as it was, an alert is never offered
                // for minimising: without a taskbar entry it could not be
                // brought back.
                wm.setMinimizable(false);
            }
            wm.setAlwaysOnTop(true);
            Log::w(QStringLiteral("About to show and focus window"));
            wm.show();
            wm.focus();
            Log::w(QStringLiteral("Window show and focus complete"));
        } catch (...) {
            LoggingFacility::instance().handle(std::current_exception());
        }
    });
    // true once waitUntilReadyToShow completes. A failure inside the callback is logged there and
    // does not turn this into false.
    co_return true;
}

std::optional<NotificationWindowConfigModel>
Home::_resolveWindowConfig(const std::optional<RssItemModel>& item) const {
    const NotificationQueue& queue = m_services.get<NotificationQueue>();
    // A window config held by the queue takes precedence. Otherwise the config comes from the
    // configured channels, looked up by the item's channelId, or with no id when there is no item.
    if (queue.windowConfig)
        return queue.windowConfig;
    const std::vector<ChannelModel>& channels = m_services.get<ConfigManager>().channels;
    const std::optional<std::int64_t> channelId =
        item ? std::optional(item->channelId) : std::nullopt;
    return channelWindowConfig(channels, channelId, WindowConfigRule::FirstWithIdElseFirst);
}

void Home::placeNotificationAgain() {
    const NotificationQueue& queue = m_services.get<NotificationQueue>();
    WindowManager& wm = WindowManager::instance();
    // Moves only a visible alert whose route is active, and never during a presentation, which
    // places the window itself.
    if (!notificationRouteActive || isPresentingNotification || !queue.currentNotification ||
        !wm.isVisible())
        return;
    const std::optional<NotificationWindowConfigModel> config =
        _resolveWindowConfig(queue.currentNotification);
    if (!config)
        return;
    try {
        const std::vector<Display> displays = DisplayList::allDisplays();
        // The window's centre and the cursor position choose the display; with no match, the
        // primary display is used.
        const QPointF centre = QRectF(QPointF(wm.position()), QSizeF(wm.size())).center();
        const std::optional<std::size_t> index = displayForPlacementAgain(
            centre, DisplayList::cursorScreenPoint(), displays, kViewDevicePixelRatio);
        const Display display = index ? displays[*index] : DisplayList::primaryDisplay();
        const ScreenArea area = screenAreaOf(display, kViewDevicePixelRatio);
        const NotificationWindowGeometry geometry =
            notificationWindowGeometry(*config, area.size, area.origin);
        m_services.get<NotificationViewModel>().setNotificationWindowSize(geometry.size.toSize());
        // Only size and position change; closable, shadow and the other settings stay as
        // setupNotificationView left them.
        applyAlertGeometry(wm, geometry, area.size.toSize());
        Log::w(QStringLiteral("Displays changed: alert window placed again on ") + display.name +
               QStringLiteral(", size=") + sizeText(geometry.size) + QStringLiteral(", offset=") +
               offsetText(geometry.position));
    } catch (...) {
        LoggingFacility::instance().handle(std::current_exception());
    }
}

QCoro::Task<Display> Home::_getActiveDisplay() {
    try {
        const QPointF cursor = DisplayList::cursorScreenPoint();
        const std::vector<Display> displays = DisplayList::allDisplays();
        // The display under the cursor is preferred. With no match, or any exception while
        // querying, the primary display is returned.
        if (const auto index = findActiveDisplay(cursor, displays, kViewDevicePixelRatio))
            co_return displays[*index];
    } catch (...) {
        // Falls back to the primary display without a record.
    }
    co_return DisplayList::primaryDisplay();
}

} // namespace vestrel
