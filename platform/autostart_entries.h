#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vestrel::platform {

// Removes the named per-user auto-start entries. Calls `removed` with the full
// location of each entry that was deleted; entries that do not exist are skipped
// silently. Throws when the place that holds the entries cannot be opened.
void removeAutoStartEntries(const QStringList& names,
                            const std::function<void(const QString& location)>& removed);

} // namespace vestrel::platform
