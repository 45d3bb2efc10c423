/*
 * Removes the named per-user Run values through the registry helpers and passes on each location
 * they removed.
 */
#include "autostart_entries.h"

#include "win32/registry_win.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vestrel::platform {

void removeAutoStartEntries(const QStringList& names,
                            const std::function<void(const QString& location)>& removed) {
    std::vector<std::wstring> values;
    values.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        values.push_back(name.toStdWString());
    const win32::RunValueCleanup cleanup = win32::removeRunValues(values);
    // A nonzero open error throws with the key path and the error's text. Otherwise each removed
    // location is passed to the callback in the helper's order.
    if (cleanup.openError != 0)
        throw std::runtime_error("cannot open HKCU\\" +
                                 QString::fromWCharArray(win32::kRunKeyPath).toStdString() + ": " +
                                 win32::win32ErrorText(cleanup.openError));
    for (const std::wstring& location : cleanup.removed)
        removed(QString::fromStdWString(location));
}

} // namespace vestrel::platform
