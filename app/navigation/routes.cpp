#include "navigation/routes.h"

#include "pages/about_page.h"
#include "pages/history_page.h"
#include "views/notification_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vestrel {

namespace {

// A page named after its route that shows only its title, until the route
// has a page of its own.
PageFactory placeholder(const char* route, const char* title) {
    return [route, title](ServiceRegistry&, QWidget* parent) {
        auto* page = new QWidget(parent);
        page->setObjectName(QString::fromLatin1(route));
        auto* label = new QLabel(QString::fromLatin1(title), page);
        QFont font = label->font();
        font.setBold(true);
        font.setPixelSize(25);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        (new QVBoxLayout(page))->addWidget(label);
        return page;
    };
}

} // namespace

const std::vector<PageEntry>& Routes::pages() {
    static const std::vector<PageEntry> table = {
        {kSettings, QStringLiteral("Settings"), QSize(800, 680),
         placeholder(kSettings, "Settings")},
        {kHistory, QStringLiteral("History"), QSize(1050, 800),
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new History(services, parent);
         }},
        {kAbout, QStringLiteral("About"), QSize(800, 660),
         [](ServiceRegistry& services, QWidget* parent) -> QWidget* {
             return new About(services, parent);
         }},
        {kConfiguration, {}, {}, placeholder(kConfiguration, "Configuration")},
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
