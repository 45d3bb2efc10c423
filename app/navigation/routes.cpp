#include "navigation/routes.h"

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

OrderedMap<QString, PageFactory> Routes::getRoutes() {
    OrderedMap<QString, PageFactory> routes;
    routes.set(QString::fromLatin1(kHistory), placeholder(kHistory, "History"));
    routes.set(QString::fromLatin1(kSettings), placeholder(kSettings, "Settings"));
    routes.set(QString::fromLatin1(kAbout), placeholder(kAbout, "About"));
    routes.set(QString::fromLatin1(kConfiguration), placeholder(kConfiguration, "Configuration"));
    routes.set(QString::fromLatin1(kNotification), [](ServiceRegistry&, QWidget* parent) {
        return static_cast<QWidget*>(new NotificationWindow(parent));
    });
    return routes;
}

} // namespace vestrel
