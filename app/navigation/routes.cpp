#include "navigation/routes.h"

namespace vestrel {

namespace {

// An empty page named after its route, shown until the route has a page of its own.
PageFactory placeholder(const char* route) {
    return [route](ServiceRegistry&, QWidget* parent) {
        auto* page = new QWidget(parent);
        page->setObjectName(QString::fromLatin1(route));
        return page;
    };
}

} // namespace

OrderedMap<QString, PageFactory> Routes::getRoutes() {
    OrderedMap<QString, PageFactory> routes;
    for (const char* route : {kHistory, kSettings, kAbout, kConfiguration, kNotification})
        routes.set(QString::fromLatin1(route), placeholder(route));
    return routes;
}

} // namespace vestrel
