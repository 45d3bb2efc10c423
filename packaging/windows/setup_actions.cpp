// Custom actions of the Windows installer package, run by the Windows
// Installer from the package's Binary table:
//   PrepareAutoStart       (immediate) builds the machine-wide Run command from
//                          the public properties SERVER_URL, ZONE, TOKEN and
//                          READONLY and hands it to WriteAutoStart.
//   WriteAutoStart         (deferred, target hidden from the log) writes the
//                          command, which may carry the token, as the Run
//                          value; a registry row would print it in the log.
//   RemoveAutoStart        (deferred, at uninstall) removes that value.
//   GrantDataFolderAccess  (deferred, as the installer's own account) makes
//                          the machine-wide data folder named by
//                          CustomActionData and lets every local user's
//                          client write it.
#include "autostart_command.h"
#include "data_folder_access.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

using vestrel::setup::Preset;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Differs from the per-user values the client removes at start.
constexpr wchar_t kRunValue[] = L"Vestrel Desktop Notification (all users)";

// A text the installer hands out the usual way: asked once with an empty
// buffer for its length, then again with room for it. Empty when it fails.
template <typename Read> std::wstring installerText(Read read) {
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (read(empty, &size) != ERROR_MORE_DATA)
        return {};
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    if (read(value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size);
    return value;
}

std::wstring property(MSIHANDLE install, const wchar_t* name) {
    return installerText(
        [&](wchar_t* buffer, DWORD* size) { return MsiGetPropertyW(install, name, buffer, size); });
}

std::wstring formatted(MSIHANDLE install, const wchar_t* text) {
    PMSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text);
    return installerText([&](wchar_t* buffer, DWORD* size) {
        return MsiFormatRecordW(install, record, buffer, size);
    });
}

// One line in the installer's log (and, for an error, the message a user sees
// when the installation has a user interface).
void report(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
    PMSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, (L"Vestrel Desktop Notification setup: " + text).c_str());
    MsiProcessMessage(install, kind, record);
}

// The arguments after the program name of the Run command an earlier
// installation left, when it left one.
std::wstring earlierArguments() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return {};
    std::wstring value(32768, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, kRunValue, nullptr, &type,
                                            reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    // The program is the first argument, quoted by the installer that wrote it.
    std::size_t rest = 0;
    if (!value.empty() && value.front() == L'"') {
        const std::size_t close = value.find(L'"', 1);
        rest = close == std::wstring::npos ? value.size() : close + 1;
    } else {
        rest = value.find(L' ');
        if (rest == std::wstring::npos)
            rest = value.size();
    }
    return value.substr(rest);
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall PrepareAutoStart(MSIHANDLE install) {
    Preset preset{property(install, L"SERVER_URL"), property(install, L"ZONE"),
                  property(install, L"TOKEN"), property(install, L"READONLY")};
    if (const auto problem = vestrel::setup::presetProblem(preset)) {
        report(install, INSTALLMESSAGE_ERROR, *problem);
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring program = formatted(install, L"[#ClientExe]");
    if (program.empty()) {
        report(install, INSTALLMESSAGE_ERROR, L"the client's installed path is unknown");
        return ERROR_INSTALL_FAILURE;
    }
    std::wstring command = vestrel::setup::autoStartCommand(program, preset);
    const wchar_t* outcome = L"the client starts with the preset connection";
    // An upgrade or repair without properties keeps the connection the
    // administrator preset before.
    if (vestrel::setup::presetEmpty(preset)) {
        const std::wstring earlier = earlierArguments();
        command += earlier;
        outcome = earlier.empty() ? L"the client starts with the connection it has"
                                  : L"the client keeps the connection preset before";
    }
    // The deferred action's data: the property named after it.
    MsiSetPropertyW(install, L"WriteAutoStart", command.c_str());
    report(install, INSTALLMESSAGE_INFO, outcome);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall GrantDataFolderAccess(MSIHANDLE install) {
    std::wstring folder = property(install, L"CustomActionData");
    // A directory property ends with a backslash, which the security calls
    // do not take.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    if (folder.empty()) {
        report(install, INSTALLMESSAGE_ERROR, L"no data folder was named");
        return ERROR_INSTALL_FAILURE;
    }
    // The folder belongs to no component, so an uninstall leaves it.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        report(install, INSTALLMESSAGE_ERROR,
               L"the data folder could not be made (error " + std::to_wstring(GetLastError()) +
                   L")");
        return ERROR_INSTALL_FAILURE;
    }
    const DWORD status = vestrel::setup::grantUsersModify(folder);
    if (status != ERROR_SUCCESS) {
        report(install, INSTALLMESSAGE_ERROR,
               L"the data folder's rights could not be set (error " + std::to_wstring(status) +
                   L")");
        return ERROR_INSTALL_FAILURE;
    }
    report(install, INSTALLMESSAGE_INFO, L"every local user may write " + folder);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall WriteAutoStart(MSIHANDLE install) {
    const std::wstring command = property(install, L"CustomActionData");
    if (command.empty()) {
        report(install, INSTALLMESSAGE_ERROR, L"no auto-start command was prepared");
        return ERROR_INSTALL_FAILURE;
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, kRunValue, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        report(install, INSTALLMESSAGE_ERROR,
               L"the auto-start value could not be written (error " + std::to_wstring(status) +
                   L")");
        return ERROR_INSTALL_FAILURE;
    }
    report(install, INSTALLMESSAGE_INFO, L"auto-start value written for every user");
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveAutoStart(MSIHANDLE install) {
    HKEY key = nullptr;
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key, kRunValue);
        RegCloseKey(key);
    }
    // Gone already is as good as removed; anything else is only reported, as
    // an uninstall should not stop on it.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        report(install, INSTALLMESSAGE_WARNING,
               L"the auto-start value could not be removed (error " + std::to_wstring(status) +
                   L")");
    return ERROR_SUCCESS;
}
