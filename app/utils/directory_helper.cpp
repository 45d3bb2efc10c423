#include "utils/directory_helper.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

namespace vestrel {

QString DirectoryHelper::getFilesPath() {
    QString path = qEnvironmentVariable("VESTREL_DATA_DIR");
    if (path.isEmpty()) {
#ifdef Q_OS_WIN
        path = QStringLiteral("C:\\ProgramData\\Vestrel\\");
#else
        QString base = qEnvironmentVariable("XDG_DATA_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        path = base + QStringLiteral("/Vestrel/");
#endif
    }
    path = QDir::toNativeSeparators(QDir(path).absolutePath());
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

QString DirectoryHelper::filePath(const QString& name) {
    return getFilesPath() + name;
}

} // namespace vestrel
