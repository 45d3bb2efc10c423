#pragma once

#include "utils/ordered_map.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace vestrel {

class ServiceRegistry;

// Builds the page of a route; the page looks up the services it shows in the registry.
using PageFactory = std::function<QWidget*(ServiceRegistry& services, QWidget* parent)>;

// One page of the application window: its route, the tray menu entry that
// opens it, the size of the window it is shown in, and how it is built.
struct PageEntry {
    const char* route;
    // The tray menu entry; empty for pages reached another way.
    QString menuLabel;
    // The requested window size for a page opened from the tray menu.
    QSize windowSize;
    PageFactory build;
};

// The named routes of the application window (the home page is shown at the root).
class Routes {
public:
    static constexpr auto kHistory = "/history";
    static constexpr auto kSettings = "/settings";
    static constexpr auto kAbout = "/about";
    static constexpr auto kConfiguration = "/configuration";
    static constexpr auto kNotification = "/notification";

    // Every page, in tray menu order. A new page is one entry here plus its
    // own files.
    static const std::vector<PageEntry>& pages();
    static OrderedMap<QString, PageFactory> getRoutes();
};

} // namespace vestrel
