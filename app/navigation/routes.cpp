/*
 * Builds the page table once, on the first call, as a function-local static, and derives the
 * navigator's route map from it, keyed by route name. Entries with an empty menu label and size
 * are reached only by route, not from the tray menu.
 */
#include "navigation/routes.h"

#include "pages/about_page.h"
#include "pages/history_page.h"
#include "pages/settings_page.h"
#include "views/configuration_view.h"
#include "views/notification_view.h"

namespace vestrel {

const std::vector<PageEntry>& Routes::pages() {
    // Each factory creates its page with the given parent, so Qt's parent ownership deletes the
    // page with the navigator.
    static const std::vector<PageEntry> table = {
        {kSettings, QStringLiteral("Settings"), QSize(800, 680),
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new Settings(services, parent);
         }},
        {kHistory, QStringLiteral("History"), QSize(1050, 800),
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new History(services, parent);
         }},
        {kAbout, QStringLiteral("About"), QSize(800, 660),
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new About(services, parent);
         }},
        {kConfiguration,
         {},
         {},
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new ConfigurationWindow(services, parent);
         }},
        {kNotification,
         {},
         {},
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new NotificationWindow(services, parent);
         }},
    };
    return table;
}

OrderedMap<QString, PageFactory> Routes::getRoutes() {
    OrderedMap<QString, PageFactory> routes;
    for (const PageEntry& page : pages())
        routes.set(QString::fromLatin1(page.route), page.build);
    return routes;
}

} // namespace vestrel
