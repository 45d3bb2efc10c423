#pragma once

#include "models/notification_window_config_model.h"
#include "models/rss_item_model.h"
#include "platform/display_list.h"

#include <QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel {

class Navigator;
class ServiceRegistry;
class IdleMemoryRelease;
class TrayIcon;

// --- Window geometry of pages and alerts -----------------------------------

enum class WindowAlignment { TopLeft, TopRight, BottomLeft, BottomRight, Center };

// The alignment a window_position value names: absent gives none (the window
// is centred), an unknown value the centre.
std::optional<WindowAlignment> windowAlignmentFrom(const std::optional<QString>& position);

// A display's visible area in the view's coordinates: its size, and its
// top-left corner when the display reports one.
struct ScreenArea {
    QSizeF size;
    std::optional<QPointF> origin;
};
ScreenArea screenAreaOf(const Display& display, double devicePixelRatio);

// The display that holds the cursor, else the one whose centre is nearest to
// it (the earlier one on a tie); none when no display reports a position.
std::optional<std::size_t> findActiveDisplay(QPointF cursor, const std::vector<Display>& displays,
                                             double devicePixelRatio);

// The alert window's size: the screen when full screen; otherwise the given
// size with 800 x 540 standing in for an unusable dimension, and a dimension
// larger than the screen reduced to the screen's ÷ 1.1.
QSizeF calculateWindowSize(bool isFullScreen, QSizeF screen, std::optional<std::int64_t> height,
                           std::optional<std::int64_t> width);

// Top-left corner of a window of `window` size aligned in the screen area,
// clamped so that it starts inside the area.
QPointF calculatePositionOnDisplay(std::optional<WindowAlignment> alignment, QSizeF screen,
                                   QSizeF window, QPointF origin);

// Where and how large an alert window is, from its channel's settings.
struct NotificationWindowGeometry {
    bool fullScreenByPercentage = false; // 100 % x 100 %
    bool fullScreen = false;             // by the flag or by percentage
    QSizeF size;
    QPointF position;
};
NotificationWindowGeometry notificationWindowGeometry(const NotificationWindowConfigModel& config,
                                                      QSizeF screen, std::optional<QPointF> origin);

// A page window's size: the requested one, or the display's ÷ 1.2 when the
// display is not tall enough for it.
QSizeF pageWindowSize(QSizeF requested, QSizeF display);

// --- Home ------------------------------------------------------------------

// The navigator's root page. Draws nothing; owns the tray icon and its menu,
// sizes and shows the window for the pages the menu opens, and presents the
// notification queue's current alert in the window.
class Home : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kIconAsset = "assets/icons/app_icon.ico";
    // Coordinates throughout are Qt's logical pixels, so the view's device
    // pixel ratio, as the placement sees it, is 1.0.
    static constexpr double kViewDevicePixelRatio = 1.0;

    Home(Navigator& navigator, ServiceRegistry& services, QWidget* parent = nullptr);
    ~Home() override;

    QCoro::Task<> initSystemTray();
    QCoro::Task<> setupWindow(QSize requested);
    QCoro::Task<> onWindowClose();
    void onWindowFocus();

    QCoro::Task<> _onNotificationQueueUpdate();
    QCoro::Task<> _abandonCurrentNotification(QString reason);
    void _pushNotificationRoute();
    QCoro::Task<bool>
    setupNotificationView(std::optional<NotificationWindowConfigModel> windowConfig,
                          QSizeF screenSize, std::optional<RssItemModel> item,
                          std::optional<QPointF> origin);
    std::optional<NotificationWindowConfigModel>
    _resolveWindowConfig(const std::optional<RssItemModel>& item) const;
    QCoro::Task<Display> _getActiveDisplay();

    TrayIcon& tray() const { return *m_tray; }

    bool hideQuit = false;
    bool isPresentingNotification = false;
    bool notificationRouteActive = false;
    std::int64_t notificationRouteGeneration = 0;

private:
    void build();
    void didChangeDependencies();
    // A tray menu entry that opens a page.
    void openPage(const QString& route, QSize size);

    Navigator& m_navigator;
    ServiceRegistry& m_services;
    TrayIcon* m_tray = nullptr;
    IdleMemoryRelease* m_idleMemory = nullptr;
    bool m_trayHandlersRegistered = false;
};

} // namespace vestrel
