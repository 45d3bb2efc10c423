#pragma once

// The application's services as the application root registers them, for a
// page or view under test: the process-wide singletons shared, and a view
// model of the registry's own. Nothing is created before it is looked up.

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "managers/timer_manager.h"
#include "network/proxy_manager.h"
#include "service_registry.h"
#include "view_models/notification_view_model.h"

namespace vestrel::test {

inline void addAppServices(ServiceRegistry& services) {
    using C = ServiceRegistry::Creation;
    using O = ServiceRegistry::Ownership;
    services.add<DeviceDataManager>(C::Lazy, O::Shared,
                                    [] { return &DeviceDataManager::instance(); });
    services.add<ConfigManager>(C::Lazy, O::Shared, [] { return &ConfigManager::instance(); });
    services.add<NotificationViewModel>(C::Lazy, O::Owned,
                                        [] { return new NotificationViewModel(); });
    services.add<ProxyManager>(C::Lazy, O::Shared, [] { return &ProxyManager::instance(); });
    services.add<NotificationQueue>(C::Lazy, O::Shared,
                                    [] { return &NotificationQueue::instance(); });
    services.add<ConnectivityManager>(C::Lazy, O::Shared,
                                      [] { return &ConnectivityManager::instance(); });
    services.add<TimerManager>(C::Lazy, O::Shared, [] { return &TimerManager::instance(); });
}

} // namespace vestrel::test
