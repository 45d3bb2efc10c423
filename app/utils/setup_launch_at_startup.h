#pragma once

#include <QCoroTask>
#include <QStringList>

namespace vestrel {

// Auto-start entries an older installation may have left; removed at every start.
inline const QStringList kLegacyAutoStartNames{QStringLiteral("Vestrel"),
                                               QStringLiteral("Vestrel Desktop Notification")};

QCoro::Task<> cleanupDuplicateAutoStart();
void _removeLegacyRunEntries();

} // namespace vestrel
