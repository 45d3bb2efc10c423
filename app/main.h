#pragma once

#include <QCoroTask>
#include <QStringList>

namespace vestrel {

class DesktopAlertsApp;

// The application entry: runs the start-up sequence with the launch arguments
// (program name removed) and hands over to the application root.
QCoro::Task<> main(QStringList args);

// The root created by main(), or nullptr before that.
DesktopAlertsApp* applicationRoot();

// Adds a root certificate (PEM file) to the trust store every HTTPS request uses,
// on top of the system roots.
void addExtraTrustAnchor(const QString& path);
// Reads the packaged root certificate; it is added before the first request.
void loadExtraTrustAnchor(const QString& resourcePath);
// Adds the certificate read by loadExtraTrustAnchor, once. Never throws.
void installPendingTrustAnchor();

} // namespace vestrel
