#pragma once

#include "utils/connectivity_format.h"

#include <QCoroTask>
#include <QString>

namespace vestrel {

// Start-up operations that fill server.txt before any service exists:
// import from the legacy file, replace from launch arguments, then read it once.
class ConnectivityProvider {
public:
    // server.txt's text as read at start-up; "" until init() finds content.
    static QString initialContent;

    static QString serverFile();
    static QString legacyFile();

    static QCoro::Task<> lookForOldConnectivityParams();
    static QCoro::Task<> replaceConnectivityParams(ParamMap map);
    // File-system failures are passed to the caller.
    static QCoro::Task<> init();
};

} // namespace vestrel
