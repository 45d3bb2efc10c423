#pragma once

#include "utils/ordered_map.h"

#include <QPointer>
#include <QSize>
#include <QStackedWidget>
#include <QString>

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

// Named routes over a stack of pages; the page on top is the one shown. The
// home page sits at the root and is never popped. A page that leaves the stack
// is deleted at the next turn of the event loop. Pages are built by the route
// table's factories with the navigator as their parent; a page finds its
// navigator with Navigator::of().
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    using Routes = OrderedMap<QString, PageFactory>;
    // Runs once when the pushed route leaves the stack (popped or replaced).
    using Completion = std::function<void()>;

    Navigator(ServiceRegistry& services, Routes routes, QWidget* parent = nullptr);
    ~Navigator() override;

    // Puts a navigator filling `window` (or a stand-alone one without a window).
    static Navigator* install(QWidget* window, ServiceRegistry& services, Routes routes);
    // The navigator that holds `widget`, or nullptr.
    static Navigator* of(const QWidget* widget);

    ServiceRegistry& services() const { return m_services; }
    void setHome(QWidget* home);

    // Builds the named page and puts it on top. Returns it, or nullptr for an
    // unknown name (logged, nothing changes).
    QWidget* push(const QString& name, Completion onComplete = {});
    // Puts the named page on top in place of the current top route, whose
    // completion then runs. With only the home page on the stack it pushes.
    QWidget* pushReplacement(const QString& name, Completion onComplete = {});
    // Removes the top route; false when only the home page is left.
    bool pop();

    // Routes on the stack, the home page included.
    int depth() const { return static_cast<int>(m_stack.size()); }
    QString topRouteName() const;
    QWidget* topPage() const;
    bool contains(const QWidget* page) const;

signals:
    void stackChanged();

private:
    struct Entry {
        QString name;
        QPointer<QWidget> page;
        Completion onComplete;
    };

    QWidget* build(const QString& name);
    void showTop();
    void discard(Entry entry);

    ServiceRegistry& m_services;
    Routes m_routes;
    std::vector<Entry> m_stack;
};

} // namespace vestrel
