#pragma once

#include "navigation/navigator.h"
#include "navigation/route_names.h"
#include "utils/ordered_map.h"

#include <QString>

#include <vector>

namespace vestrel {

// The page table of the application window: it builds every page, so only the
// application root (and tests that stand in for it) include it.
class Routes : public RouteNames {
public:
    // Every page, in tray menu order. A new page is one entry here plus its
    // own files.
    static const std::vector<PageEntry>& pages();
    static OrderedMap<QString, PageFactory> getRoutes();
};

} // namespace vestrel
