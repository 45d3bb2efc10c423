#pragma once

#include "models/notification_window_config_model.h"
#include "models/rss_item_model.h"
#include "platform/display_list.h"
#include "window_geometry.h"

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
    // After the displays changed under a displayed alert: places its window
    // again by the same rules, on the display it is on if that is still there,
    // else on the one under the mouse.
    void placeNotificationAgain();

    TrayIcon& tray() const { return *m_tray; }

    bool hideQuit = false;
    bool isPresentingNotification = false;
    bool notificationRouteActive = false;
    std::int64_t notificationRouteGeneration = 0;

private:
    void build();
    void didChangeDependencies();
    // Once the tray icon is up: its click handlers and its menu.
    void _onTrayReady();
    // An alert is being presented or shown.
    bool isAlertDisplayed() const;
    void onTrayRightClick();
    // A tray menu entry that opens a page.
    void openPage(const QString& route, QSize size);

    Navigator& m_navigator;
    ServiceRegistry& m_services;
    TrayIcon* m_tray = nullptr;
    IdleMemoryRelease* m_idleMemory = nullptr;
    bool m_trayHandlersRegistered = false;
};

} // namespace vestrel
