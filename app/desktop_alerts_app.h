#pragma once

#include "service_registry.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace vestrel {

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

private:
    void initState();
    QCoro::Task<> initialRequests();
    void dispose();

    std::unique_ptr<ServiceRegistry> m_services;
};

} // namespace vestrel
