#pragma once

#include "service_registry.h"

#include <functional>

namespace vestrel {

class UpdateFramework;

// How registerAppServices() sets the registry up. The defaults are the
// application's own.
struct AppServiceOptions {
    // Eager: the device identity, the connectivity manager, the poll timers
    // and the update checker are created at registration, in that order, and
    // started (the device data read in the background, the connection
    // parameters the installer left taken in). Lazy: every service is created
    // at its first lookup and nothing is started; whoever looks one up sets up
    // what it needs.
    ServiceRegistry::Creation creation = ServiceRegistry::Creation::Eager;
    // Makes what the update checker drives; without it no update checker is
    // registered. The default holds its windows back while an alert is on
    // screen.
    std::function<UpdateFramework*(ServiceRegistry&)> updateFramework = appcastUpdateFramework;

    static UpdateFramework* appcastUpdateFramework(ServiceRegistry& services);
};

// Registers the application's services: the process-wide singletons shared,
// the notification view model and the update checker owned by the registry.
// Registration order is teardown order reversed.
void registerAppServices(ServiceRegistry& services, const AppServiceOptions& options = {});

} // namespace vestrel
