#pragma once

#include "utils/ordered_map.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace vestrel {

class ServiceRegistry;

// Builds the page of a route; the page looks up the services it shows in the registry.
using PageFactory = std::function<QWidget*(ServiceRegistry& services, QWidget* parent)>;

// The named routes of the application window (the home page is shown at the root).
class Routes {
public:
    static constexpr auto kHistory = "/history";
    static constexpr auto kSettings = "/settings";
    static constexpr auto kAbout = "/about";
    static constexpr auto kConfiguration = "/configuration";
    static constexpr auto kNotification = "/notification";

    static OrderedMap<QString, PageFactory> getRoutes();
};

} // namespace vestrel
