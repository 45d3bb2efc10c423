// The Windows host program: attaches to the console of whoever started it,
// takes the launch arguments in UTF-8, holds the single-instance guard through
// its hidden host window (which also hears the machine wake from sleep), and
// starts the same application as every other host.
#include "host_application.h"

#include "command_line_win.h"
#include "console.h"
#include "single_instance_win.h"
#include "win32_window.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

// argv for Qt and the application: this program's path, then the arguments,
// all in UTF-8. The strings outlive the event loop.
struct Utf8Arguments {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int count = 0;

    explicit Utf8Arguments(std::vector<std::string> arguments) {
        std::wstring self(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
            if (length < self.size()) {
                self.resize(length);
                break;
            }
            self.resize(self.size() * 2);
        }
        strings.push_back(vestrel::win32::utf8FromUtf16(self.c_str()));
        for (std::string& argument : arguments)
            strings.push_back(std::move(argument));
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        count = static_cast<int>(strings.size());
    }
};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vestrel::win32::setUpConsole();
    Utf8Arguments args(vestrel::win32::commandLineArguments());
    if (vestrel::host::diagnosticsAsked(args.count, args.pointers.data()))
        return vestrel::host::runDiagnostics(args.count, args.pointers.data(),
                                             [] { return vestrel::win32::singleInstanceHeld(); });

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // Creating the host window claims the single instance: a second instance
    // leaves here, before anything else is set up.
    vestrel::win32::Win32Window host;
    if (!host.createHostWindow(L"Vestrel", {10, 10}, {1280, 720})) {
        if (SUCCEEDED(com))
            CoUninitialize();
        return 1;
    }
    host.setResumeHandler([] { vestrel::host::notifyResumedFromSleep(); });

    const int code = vestrel::host::runApplication(args.count, args.pointers.data(), {});
    host.destroyHostWindow();
    if (SUCCEEDED(com))
        CoUninitialize();
    // The application and everything it owns are gone by now. What is left are
    // threads of process-wide stores (their files are synced at every commit)
    // and of the system, which ExitProcess would end in the middle of whatever
    // they hold before the libraries' detach routines run; libstdc++'s then
    // waited for good on a lock one of them held (the process hung after Quit,
    // its window and tray icon gone). The process ends here with its code.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;
}
