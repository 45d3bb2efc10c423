/*
 * Hands a downloaded, checked package to the system. packageOpenCommand decides from the path and
 * a system folder whether a Windows Installer command applies. openDownloadedPackage supplies the
 * real system folder, which is empty off Windows, then starts either that command or the desktop's
 * file association.
 */
#include "updates/package_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vestrel {
namespace {

// The system folder (System32), where msiexec.exe lives; empty elsewhere.
QString systemFolder() {
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    // GetSystemDirectoryW returns the length without the terminator on success, 0 on failure, or
    // the size it needs when the buffer is too small, so a length of MAX_PATH or more means the
    // path did not fit.
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return QString::fromWCharArray(buffer, static_cast<int>(length));
#endif
    return {};
}

} // namespace

std::optional<PackageOpenCommand> packageOpenCommand(const QString& packagePath,
                                                     const QString& systemFolder) {
    // An empty system folder, whether off Windows or after a failed lookup, turns the msiexec
    // route off even for ".msi" files.
    if (systemFolder.isEmpty() || !packagePath.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive))
        return std::nullopt;
    return PackageOpenCommand{
        QDir::toNativeSeparators(QDir(systemFolder).filePath(QStringLiteral("msiexec.exe"))),
        {QStringLiteral("/i"), QDir::toNativeSeparators(packagePath)}};
}

bool openDownloadedPackage(const QString& packagePath) {
    if (const auto command = packageOpenCommand(packagePath, systemFolder()))
        return QProcess::startDetached(command->program, command->arguments);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(packagePath));
}

} // namespace vestrel
