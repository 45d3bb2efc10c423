#include "home.h"

#include "managers/config_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "tray/tray_icon.h"
#include "utils/async.h"
#include "utils/idle_memory.h"
#include "utils/logging/log.h"
#include "view_models/notification_view_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace vestrel {

namespace {

constexpr double kFallbackWidth = 800;
constexpr double kFallbackHeight = 540;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString number(double value) {
    return QString::number(value, 'f', 1);
}

// A real number as the logs print it: one decimal when it is whole.
QString realText(double value) {
    if (std::floor(value) == value && std::abs(value) < 1e15)
        return number(value);
    return QString::number(value, 'g', 17);
}

QString sizeText(QSizeF size) {
    return QStringLiteral("Size(") + number(size.width()) + QStringLiteral(", ") +
           number(size.height()) + QLatin1Char(')');
}

QString offsetText(const std::optional<QPointF>& origin) {
    if (!origin)
        return QStringLiteral("null");
    return QStringLiteral("Offset(") + number(origin->x()) + QStringLiteral(", ") +
           number(origin->y()) + QLatin1Char(')');
}

QString optionalIntText(std::optional<std::int64_t> value) {
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

// --- Geometry ----------------------------------------------------------------

std::optional<WindowAlignment> windowAlignmentFrom(const std::optional<QString>& position) {
    if (!position)
        return std::nullopt;
    if (*position == QLatin1String("top_left"))
        return WindowAlignment::TopLeft;
    if (*position == QLatin1String("top_right"))
        return WindowAlignment::TopRight;
    if (*position == QLatin1String("bottom_left"))
        return WindowAlignment::BottomLeft;
    if (*position == QLatin1String("bottom_right"))
        return WindowAlignment::BottomRight;
    return WindowAlignment::Center;
}

ScreenArea screenAreaOf(const Display& display, double devicePixelRatio) {
    const double sf = display.scaleFactor.value_or(1.0);
    const QSizeF visible = display.visibleSize.value_or(display.size);
    ScreenArea area;
    area.size =
        QSizeF(visible.width() * sf / devicePixelRatio, visible.height() * sf / devicePixelRatio);
    if (display.visiblePosition)
        area.origin = QPointF(display.visiblePosition->x() * sf / devicePixelRatio,
                              display.visiblePosition->y() * sf / devicePixelRatio);
    return area;
}

std::optional<std::size_t> findActiveDisplay(QPointF cursor, const std::vector<Display>& displays,
                                             double devicePixelRatio) {
    const QPointF c = cursor * devicePixelRatio;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const Display& d = displays[i];
        if (!d.visiblePosition)
            continue;
        const double sf = d.scaleFactor.value_or(1.0);
        const QSizeF s = d.visibleSize.value_or(d.size);
        const double left = d.visiblePosition->x() * sf;
        const double top = d.visiblePosition->y() * sf;
        if (c.x() >= left && c.x() < left + s.width() * sf && c.y() >= top &&
            c.y() < top + s.height() * sf)
            return i;
    }
    std::optional<std::size_t> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const Display& d = displays[i];
        if (!d.visiblePosition)
            continue;
        const double sf = d.scaleFactor.value_or(1.0);
        const QPointF centre(d.visiblePosition->x() * sf + d.size.width() * sf / 2,
                             d.visiblePosition->y() * sf + d.size.height() * sf / 2);
        const double distance = std::hypot(c.x() - centre.x(), c.y() - centre.y());
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

QSizeF calculateWindowSize(bool isFullScreen, QSizeF screen, std::optional<std::int64_t> height,
                           std::optional<std::int64_t> width) {
    if (isFullScreen)
        return screen;
    const bool widthUsable = width && *width > 0;
    const bool heightUsable = height && *height > 0;
    if (!widthUsable || !heightUsable)
        Log::w(QStringLiteral("Window config has no usable size (w: ") + optionalIntText(width) +
               QStringLiteral(", h: ") + optionalIntText(height) +
               QStringLiteral(") — falling back to ") +
               sizeText(QSizeF(kFallbackWidth, kFallbackHeight)));
    double w = widthUsable ? static_cast<double>(*width) : kFallbackWidth;
    double h = heightUsable ? static_cast<double>(*height) : kFallbackHeight;
    if (h > screen.height())
        h = screen.height() / 1.1;
    if (w > screen.width())
        w = screen.width() / 1.1;
    return QSizeF(w, h);
}

QPointF calculatePositionOnDisplay(std::optional<WindowAlignment> alignment, QSizeF screen,
                                   QSizeF window, QPointF origin) {
    const double ox = origin.x(), oy = origin.y();
    const double sw = screen.width(), sh = screen.height();
    const double ww = window.width(), wh = window.height();
    double x = 0, y = 0;
    switch (alignment.value_or(WindowAlignment::Center)) {
    case WindowAlignment::TopLeft:
        x = ox, y = oy;
        break;
    case WindowAlignment::TopRight:
        x = ox + sw - ww, y = oy;
        break;
    case WindowAlignment::BottomLeft:
        x = ox, y = oy + sh - wh;
        break;
    case WindowAlignment::BottomRight:
        x = ox + sw - ww, y = oy + sh - wh;
        break;
    case WindowAlignment::Center:
        x = ox + (sw - ww) / 2, y = oy + (sh - wh) / 2;
        break;
    }
    x = std::clamp(x, ox, std::max(ox, ox + sw - ww));
    y = std::clamp(y, oy, std::max(oy, oy + sh - wh));
    return QPointF(x, y);
}

NotificationWindowGeometry notificationWindowGeometry(const NotificationWindowConfigModel& config,
                                                      QSizeF screen,
                                                      std::optional<QPointF> origin) {
    // Percentages of the screen, clamped to 0..100.
    std::optional<double> hf, wf;
    if (config.dynamicWindowHeight)
        hf = std::clamp<double>(static_cast<double>(*config.dynamicWindowHeight), 0, 100) / 100;
    if (config.dynamicWindowWidth)
        wf = std::clamp<double>(static_cast<double>(*config.dynamicWindowWidth), 0, 100) / 100;
    const double dh = hf ? screen.height() * *hf : 0;
    const double dw = wf ? screen.width() * *wf : 0;

    NotificationWindowGeometry geometry;
    geometry.fullScreenByPercentage = hf == 1.0 && wf == 1.0;
    geometry.fullScreen = geometry.fullScreenByPercentage || config.fullScreen;

    // A percentage overrides the fixed size of the same dimension.
    const std::optional<std::int64_t> width =
        dw != 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(dw)) : config.windowWidth;
    const std::optional<std::int64_t> height =
        dh != 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(dh)) : config.windowHeight;
    geometry.size = calculateWindowSize(geometry.fullScreen, screen, height, width);

    const QPointF topLeft = origin.value_or(QPointF(0, 0));
    geometry.position = geometry.fullScreen
                            ? topLeft
                            : calculatePositionOnDisplay(windowAlignmentFrom(config.windowPosition),
                                                         screen, geometry.size, topLeft);
    return geometry;
}

QSizeF pageWindowSize(QSizeF requested, QSizeF display) {
    if (display.height() < requested.height())
        return QSizeF(display.width() / 1.2, display.height() / 1.2);
    return requested;
}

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
    connect(&wm, &WindowManager::closeRequested, this, [this] { spawn(onWindowClose()); });
    connect(&wm, &WindowManager::focused, this, [this] { onWindowFocus(); });
    spawn(initSystemTray());
    spawn(DeviceDataManager::instance().getDeviceSpecificData());
    wm.hide();
    connect(&m_services.get<NotificationQueue>(), &ChangeNotifier::changed, this,
            [this] { spawn(_onNotificationQueueUpdate()); });
    // Once the last alert has ended and nothing waits, the memory it used goes
    // back to the system.
    m_idleMemory = new IdleMemoryRelease(std::chrono::seconds(2), this);
    connect(&m_services.get<NotificationQueue>(), &ChangeNotifier::changed, this, [this] {
        const NotificationQueue& queue = m_services.get<NotificationQueue>();
        if (!queue.currentNotification && !queue.isDisplayingNotification && queue.queue.empty())
            m_idleMemory->schedule();
    });

    // The page depends on the configuration: rebuilt, and the tray menu with
    // it, whenever the configuration changes.
    connect(&m_services.get<ConfigManager>(), &ChangeNotifier::changed, this, [this] {
        build();
        didChangeDependencies();
    });
    didChangeDependencies();
}

// dispose: the queue and window-event connections end with this object.
Home::~Home() = default;

void Home::build() {
    const std::optional<ConfigModel>& config = m_services.get<ConfigManager>().config;
    hideQuit = config && config->hideQuit;
}

void Home::didChangeDependencies() {
    spawn(initSystemTray());
}

QCoro::Task<> Home::initSystemTray() {
    const QPointer<Home> self(this);
    co_await m_tray->initTray(QString::fromLatin1(kIconAsset));
    if (!self)
        co_return;
    if (!m_trayHandlersRegistered) {
        m_trayHandlersRegistered = true;
        connect(m_tray, &TrayIcon::clicked, this, [this] { m_tray->popUpContextMenu(); });
        connect(m_tray, &TrayIcon::rightClicked, this, [] { WindowManager::instance().hide(); });
    }
    std::vector<TrayMenuItem> items{
        TrayMenuItem::item(QStringLiteral("Settings"),
                           [this] { openPage(Routes::kSettings, QSize(800, 680)); }),
        TrayMenuItem::item(QStringLiteral("History"),
                           [this] { openPage(Routes::kHistory, QSize(1050, 800)); }),
        TrayMenuItem::item(QStringLiteral("About"),
                           [this] { openPage(Routes::kAbout, QSize(800, 660)); }),
    };
    if (!hideQuit) {
        items.push_back(TrayMenuItem::separatorItem());
        items.push_back(TrayMenuItem::item(QStringLiteral("Quit"),
                                           [] { WindowManager::instance().destroy(); }));
    }
    co_await m_tray->setContextMenu(std::move(items));
}

void Home::openPage(const QString& route, QSize size) {
    // No page opens while an alert is displayed.
    if (m_services.get<NotificationQueue>().isDisplayingNotification)
        return;
    WindowManager::instance().hide();
    m_navigator.push(route);
    spawn(setupWindow(size));
}

QCoro::Task<> Home::setupWindow(QSize requested) {
    const Display primary = DisplayList::primaryDisplay();
    const QSizeF display = primary.visibleSize.value_or(primary.size);
    const QSize size = pageWindowSize(QSizeF(requested), display).toSize();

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
    NotificationQueue& queue = m_services.get<NotificationQueue>();
    Log::w(QStringLiteral("NotificationQueue listener triggered - needToUpdateTheView: ") +
           boolText(queue.needToUpdateTheView) + QStringLiteral(", isDisplaying: ") +
           boolText(queue.isDisplayingNotification));
    if (!queue.needToUpdateTheView || !queue.currentNotification)
        co_return;
    if (isPresentingNotification) {
        Log::w(QStringLiteral(
            "Already presenting a notification window — ignoring re-entrant update"));
        co_return;
    }
    isPresentingNotification = true;
    queue.needToUpdateTheView = false;
    Log::w(QStringLiteral("Triggering window display from listener..."));

    const QPointer<Home> self(this);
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

        const std::optional<RssItemModel> item = queue.currentNotification;
        const bool shown = co_await setupNotificationView(_resolveWindowConfig(item), area.size,
                                                          item, area.origin);
        if (!self)
            co_return;
        if (!shown)
            co_await _abandonCurrentNotification(QStringLiteral("no window could be shown"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Log::w(QStringLiteral("Failed to present notification window"), errorText(failure));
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

QCoro::Task<> Home::_abandonCurrentNotification(QString reason) {
    Log::w(QStringLiteral("Abandoning current notification: ") + reason);
    NotificationQueue& queue = m_services.get<NotificationQueue>();
    queue.stopAudio();
    queue.setIsDisplayingNotification(false);
    queue.clearCurrentNotification();
    WindowManager::instance().hide();
    co_await queue.tryShowNextNotification();
}

void Home::_pushNotificationRoute() {
    const std::int64_t generation = ++notificationRouteGeneration;
    const QPointer<Home> self(this);
    auto completed = [self, generation] {
        // The end of a replaced route must not clear its successor's flag.
        if (self && self->notificationRouteGeneration == generation)
            self->notificationRouteActive = false;
    };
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
    const bool canUserClose = windowConfig->canUserClose;
    co_await wm.waitUntilReadyToShow(options, [&wm, geometry, screen, canUserClose] {
        try {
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
            if (!geometry.fullScreenByPercentage) {
                wm.setClosable(canUserClose);
                wm.setPreventClose(true);
                wm.setHasShadow(true);
                wm.setMinimizable(false);
                wm.setResizable(false);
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
    co_return true;
}

std::optional<NotificationWindowConfigModel>
Home::_resolveWindowConfig(const std::optional<RssItemModel>& item) const {
    const NotificationQueue& queue = m_services.get<NotificationQueue>();
    if (queue.windowConfig)
        return queue.windowConfig;
    const std::vector<ChannelModel>& channels = m_services.get<ConfigManager>().channels;
    if (channels.empty())
        return std::nullopt;
    if (item) {
        auto match = std::find_if(channels.begin(), channels.end(),
                                  [&](const ChannelModel& c) { return c.id == item->channelId; });
        if (match != channels.end())
            return match->notificationWindowConfig;
    }
    return channels.front().notificationWindowConfig;
}

QCoro::Task<Display> Home::_getActiveDisplay() {
    try {
        const QPointF cursor = DisplayList::cursorScreenPoint();
        const std::vector<Display> displays = DisplayList::allDisplays();
        if (const auto index = findActiveDisplay(cursor, displays, kViewDevicePixelRatio))
            co_return displays[*index];
    } catch (...) {
        // Falls back to the primary display without a record.
    }
    co_return DisplayList::primaryDisplay();
}

} // namespace vestrel
