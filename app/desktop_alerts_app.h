#pragma once

#include "service_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vestrel {

class Home;
class Navigator;

// The application root: owns the service registry and runs the start-up
// requests once the event loop is turning.
class DesktopAlertsApp : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTitle = "Vestrel";

    explicit DesktopAlertsApp(QObject* parent = nullptr);
    // Stops feed polling, then tears the registry down.
    ~DesktopAlertsApp() override;

    ServiceRegistry& services() { return *m_services; }
    // The pages of the application window, Home at the root.
    Navigator* navigator() const;
    Home* home() const;

signals:
    // The machine has woken from sleep (reported by the host where the
    // platform tells it); every channel is pulled at once.
    void resumedFromSleep();

private:
    void initState();
    QCoro::Task<> initialRequests();
    void dispose();

    std::unique_ptr<ServiceRegistry> m_services;
    QPointer<QWidget> m_navigator; // a Navigator
    QPointer<QWidget> m_home;      // the Home page
};

} // namespace vestrel
