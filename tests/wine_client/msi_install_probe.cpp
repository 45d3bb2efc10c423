// Installs a Windows Installer package silently with a property string
// written as an administrator writes properties after "msiexec /i PACKAGE"
// (a quote inside a quoted value doubled), handed to the Windows Installer
// as msiexec hands it on:
//   msi_install_probe PACKAGE PROPERTIES
// Wine's msiexec front end drops doubled quotes before the Windows Installer
// sees them, so the Wine scenarios install through this to check what a
// quote in a property becomes. Exit 0 when the installation succeeded.
#include <windows.h>

#include <msi.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: msi_install_probe PACKAGE PROPERTIES\n", stderr);
        return 2;
    }
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const UINT result = MsiInstallProductW(argv[1], argv[2]);
    std::printf("%u\n", result);
    return result == ERROR_SUCCESS ? 0 : 1;
}
