#include "single_instance_win.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace vestrel::win32 {

bool acquireSingleInstance(const wchar_t* name) {
    // Names this process holds; their handles are never closed.
    static std::mutex mutex;
    static std::set<std::wstring> held;
    std::lock_guard lock(mutex);
    if (held.count(name))
        return true;

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    const DWORD error = GetLastError();
    if (!event)
        return false;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return false;
    }
    held.insert(name);
    return true;
}

bool singleInstanceHeld(const wchar_t* name) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (event) {
        CloseHandle(event);
        return true;
    }
    // Held by a process of another user whose event this one may not open.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace vestrel::win32
