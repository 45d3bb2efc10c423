#pragma once

// The application's services as the application root registers them, for a
// page or view under test: nothing is created before it is looked up and
// nothing is started. An update checker is registered only when the test
// gives it something to drive.

#include "app_services.h"
#include "service_registry.h"

#include <functional>
#include <utility>

namespace vestrel::test {

inline void
addAppServices(ServiceRegistry& services,
               std::function<UpdateFramework*(ServiceRegistry&)> updateFramework = nullptr) {
    registerAppServices(services, {.creation = ServiceRegistry::Creation::Lazy,
                                   .updateFramework = std::move(updateFramework)});
}

} // namespace vestrel::test
