#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vestrel {

struct PackageOpenCommand {
    QString program;
    QStringList arguments;
};

// How a downloaded package is handed to the system when the desktop's file
// association is not the way: a Windows Installer package (".msi", any case)
// goes to the Windows Installer in `systemFolder` as "msiexec.exe /i <path>",
// with the path in Windows form. Nothing for any other package.
std::optional<PackageOpenCommand> packageOpenCommand(const QString& packagePath,
                                                     const QString& systemFolder);

// Opens a downloaded, checked package: a Windows Installer package on Windows
// starts the Windows Installer for it, anything else opens as the desktop
// opens that kind of file. False when nothing could be started.
bool openDownloadedPackage(const QString& packagePath);

} // namespace vestrel
