#include "desktop_alerts_app.h"

#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "utils/async.h"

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
    m_services->add<ConnectivityManager>(C::Eager, O::Shared, [] {
        ConnectivityManager& manager = ConnectivityManager::instance();
        manager.init();
        return &manager;
    });
    initState();
}

DesktopAlertsApp::~DesktopAlertsApp() = default;

void DesktopAlertsApp::initState() {}

} // namespace vestrel
