/*
 * Deletes the named per-user autostart .desktop files from the XDG autostart folder and reports
 * each file it removed.
 */
#include "autostart_entries.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <stdexcept>

namespace vestrel::platform {

namespace {

QString autostartFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            throw std::runtime_error("no home folder");
        // With XDG_CONFIG_HOME unset and home /home/u, the folder is /home/u/.config/autostart.
        base = home + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/autostart");
}

} // namespace

void removeAutoStartEntries(const QStringList& names,
                            const std::function<void(const QString& location)>& removed) {
    const QString folder = autostartFolder();
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
        // A false return, for a missing file or one that cannot be removed, is skipped without
        // error.
        if (QFile::remove(path))
            removed(path);
    }
}

} // namespace vestrel::platform
