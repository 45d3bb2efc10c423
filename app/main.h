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

} // namespace vestrel
