#include "desktop_alerts_app.h"

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "network/proxy_manager.h"
#include "utils/async.h"

#include <QTimer>

namespace vestrel {

DesktopAlertsApp::DesktopAlertsApp(QObject* parent)
    : QObject(parent)
    , m_services(std::make_unique<ServiceRegistry>()) {
    using C = ServiceRegistry::Creation;
    using O = ServiceRegistry::Ownership;
    m_services->add<DeviceDataManager>(C::Eager, O::Shared, [] {
        DeviceDataManager& manager = DeviceDataManager::instance();
        spawn(manager.getDeviceSpecificData());
        return &manager;
    });
    m_services->add<ConfigManager>(C::Lazy, O::Shared, [] { return &ConfigManager::instance(); });
    m_services->add<ProxyManager>(C::Lazy, O::Shared, [] { return &ProxyManager::instance(); });
    m_services->add<ConnectivityManager>(C::Eager, O::Shared, [] {
        ConnectivityManager& manager = ConnectivityManager::instance();
        manager.init();
        return &manager;
    });
    initState();
}

DesktopAlertsApp::~DesktopAlertsApp() = default;

void DesktopAlertsApp::initState() {
    // The start-up requests run once the event loop turns (after the first frame).
    QTimer::singleShot(0, this, [this] { spawn(initialRequests()); });
}

QCoro::Task<> DesktopAlertsApp::initialRequests() {
    co_await m_services->get<ConfigManager>().getNewConfigsFromServer();
}

} // namespace vestrel
