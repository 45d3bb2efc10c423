/*
 * Keeps a vector of route entries alongside the QStackedWidget's pages. push, pushReplacement and
 * pop change the vector, add or remove the widget, then call showTop, which makes the top page
 * current and emits stackChanged. An outgoing page goes through discard, which removes, hides and
 * schedules its deletion before running the route's completion. The home entry at index 0 is
 * replaced only by setHome.
 */
#include "navigation/navigator.h"

#include "utils/logging/log.h"

#include <QVBoxLayout>

namespace vestrel {

Navigator::Navigator(ServiceRegistry& services, Routes routes, QWidget* parent)
    : QStackedWidget(parent)
    , m_services(services)
    , m_routes(std::move(routes)) {}

Navigator::~Navigator() = default;

Navigator* Navigator::install(QWidget* window, ServiceRegistry& services, Routes routes) {
    auto* navigator = new Navigator(services, std::move(routes), window);
    if (window) {
        auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
        if (!layout) {
            // A widget holds one layout, so a layout of another type is deleted first; otherwise
            // the new QVBoxLayout could not be installed on the window.
            delete window->layout();
            layout = new QVBoxLayout(window);
        }
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(navigator);
        // Keyboard focus goes to the content when the window is activated.
        window->setFocusProxy(navigator);
    }
    return navigator;
}

Navigator* Navigator::of(const QWidget* widget) {
    // The search starts at the parent, so a Navigator passed in itself is not returned.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* navigator = qobject_cast<Navigator*>(w))
            return navigator;
    return nullptr;
}

void Navigator::setHome(QWidget* home) {
    // Every pushed route is popped first so its completion runs, then the old home, which pop
    // never removes, is discarded.
    while (pop()) {
    }
    if (!m_stack.empty()) {
        discard(std::move(m_stack.front()));
        m_stack.clear();
    }
    m_stack.push_back(Entry{QStringLiteral("/"), home, {}});
    addWidget(home);
    showTop();
}

QWidget* Navigator::build(const QString& name) {
    const std::optional<PageFactory> factory = m_routes.get(name);
    if (!factory || !*factory) {
        Log::w(QStringLiteral("Unknown route: ") + name);
        return nullptr;
    }
    return (*factory)(m_services, this);
}

QWidget* Navigator::push(const QString& name, Completion onComplete) {
    QWidget* page = build(name);
    if (!page)
        return nullptr;
    m_stack.push_back(Entry{name, page, std::move(onComplete)});
    addWidget(page);
    showTop();
    return page;
}

QWidget* Navigator::pushReplacement(const QString& name, Completion onComplete) {
    // With only home on the stack, the new page is pushed instead, so the root is never replaced.
    if (m_stack.size() <= 1)
        return push(name, std::move(onComplete));
    QWidget* page = build(name);
    if (!page)
        return nullptr;
    // The new page becomes current before the old one is removed, so removeWidget never takes away
    // the page being shown; the old completion runs last.
    Entry replaced = std::move(m_stack.back());
    m_stack.back() = Entry{name, page, std::move(onComplete)};
    addWidget(page);
    showTop();
    discard(std::move(replaced));
    return page;
}

bool Navigator::pop() {
    if (m_stack.size() <= 1)
        return false;
    Entry top = std::move(m_stack.back());
    m_stack.pop_back();
    showTop();
    discard(std::move(top));
    return true;
}

void Navigator::discard(Entry entry) {
    // The QPointer is null when the page was already deleted elsewhere; the completion still runs.
    if (entry.page) {
        removeWidget(entry.page);
        entry.page->hide();
        // deleteLater lets a page pop itself from one of its own slots without being deleted
        // underneath that slot.
        entry.page->deleteLater();
    }
    if (entry.onComplete)
        entry.onComplete();
}

void Navigator::showTop() {
    if (!m_stack.empty() && m_stack.back().page)
        setCurrentWidget(m_stack.back().page);
    emit stackChanged();
}

QString Navigator::topRouteName() const {
    return m_stack.empty() ? QString() : m_stack.back().name;
}

QWidget* Navigator::topPage() const {
    return m_stack.empty() ? nullptr : m_stack.back().page.data();
}

bool Navigator::contains(const QWidget* page) const {
    for (const Entry& entry : m_stack)
        if (page && entry.page == page)
            return true;
    return false;
}

} // namespace vestrel
