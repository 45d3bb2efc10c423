/*
 * Fills a ServiceRegistry with the application's services and builds the default update framework.
 * Each entry gets a creation mode, an ownership and a factory. The device data, connectivity,
 * timer and updater entries follow the options' creation mode, while the others are always lazy.
 * The start-up work inside two factories runs only when that mode is eager. The default framework
 * asks the registry for the NotificationQueue at each check, so the registry must outlive the
 * updater built from it.
 */
#include "app_services.h"

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "managers/notification_queue.h"
#include "managers/timer_manager.h"
#include "managers/updater_manager.h"
#include "network/proxy_manager.h"
#include "updates/appcast_updater.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

namespace vestrel {

// Starts from the updater's default environment and replaces only its alert test.
UpdateFramework* AppServiceOptions::appcastUpdateFramework(ServiceRegistry& services) {
    AppcastUpdater::Environment environment = AppcastUpdater::defaultEnvironment();
    // An update window waits until the alert on screen has gone.
    environment.alertShowing = [&services] {
        // The registry is captured by reference and queried on every call, not once here.
        return services.get<NotificationQueue>().isDisplayingNotification;
    };
    return new AppcastUpdater(std::move(environment));
}

void registerAppServices(ServiceRegistry& services, const AppServiceOptions& options) {
    using C = ServiceRegistry::Creation;
    using O = ServiceRegistry::Ownership;
    const C startup = options.creation;
    // With Lazy creation the factories below still run at first lookup, but they skip
    // getDeviceSpecificData and init and leave that to the caller.
    const bool start = startup == C::Eager;
    // The entries below are created (when eager) in the order they are listed.
    services.add<DeviceDataManager>(startup, O::Shared, [start] {
        DeviceDataManager& manager = DeviceDataManager::instance();
        if (start)
            spawn(manager.getDeviceSpecificData());
        return &manager;
    });
    // These four never start anything, so they stay lazy whatever the options say.
    services.add<ConfigManager>(C::Lazy, O::Shared, [] { return &configManager(); });
    services.add<NotificationViewModel>(C::Lazy, O::Owned,
                                        [] { return new NotificationViewModel(); });
    services.add<ProxyManager>(C::Lazy, O::Shared, [] { return &ProxyManager::instance(); });
    services.add<NotificationQueue>(C::Lazy, O::Shared,
                                    [] { return &NotificationQueue::instance(); });
    services.add<ConnectivityManager>(startup, O::Shared, [start] {
        ConnectivityManager& manager = ConnectivityManager::instance();
        if (start)
            manager.init();
        return &manager;
    });
    services.add<TimerManager>(startup, O::Shared, [] { return &TimerManager::instance(); });
    // The factory is copied into the lambda, so the options need not outlive registration. Without
    // one, no UpdaterManager entry exists.
    if (options.updateFramework)
        services.add<UpdaterManager>(startup, O::Owned,
                                     [&services, makeFramework = options.updateFramework] {
                                         return new UpdaterManager(makeFramework(services));
                                     });
}

} // namespace vestrel
