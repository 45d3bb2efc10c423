// The Linux host program: owns the process, the single-instance guard, the
// application object and the single top-level window, and starts the
// application with its launch arguments.
#include "display_check.h"
#include "host_application.h"
#include "platform/session_platform.h"
#include "single_instance.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kProgram = "vestrel-desktop-notification";

// Pop-ups are placed and kept on top through X11. In a Wayland session the
// client goes through XWayland unless the user chose a platform.
void chooseSessionPlatform(int argc, char* argv[]) {
    using vestrel::platform::PlatformChoice;
    switch (vestrel::platform::choosePlatform(vestrel::platform::currentSession(argc, argv))) {
    case PlatformChoice::XWayland:
        qputenv("QT_QPA_PLATFORM", "xcb");
        std::fprintf(stderr,
                     "%s: Wayland session: running through XWayland (xcb) so that pop-ups can "
                     "be placed and kept on top; set QT_QPA_PLATFORM to choose otherwise\n",
                     kProgram);
        break;
    case PlatformChoice::WaylandOnly:
        std::fprintf(stderr,
                     "%s: Wayland session without XWayland (DISPLAY is not set): pop-ups "
                     "cannot be placed or kept on top\n",
                     kProgram);
        break;
    case PlatformChoice::Unchanged:
        break;
    }
}

// Overwrites the value of every token option ("--token X", "--token=X", any
// number of leading dashes) in the process's own argument memory, so that the
// process list shows x's in its place. The arguments must have been copied.
void blankTokenArguments(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (*name != '-')
            continue;
        while (*name == '-')
            ++name;
        char* value = nullptr;
        if (std::strcmp(name, "token") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(name, "token=", 6) == 0)
            value = argv[i] + (name - argv[i]) + 6;
        if (value)
            std::memset(value, 'x', std::strlen(value));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (vestrel::host::diagnosticsAsked(argc, argv))
        return vestrel::host::runDiagnostics(
            argc, argv, [] { return vestrel::SingleInstance::heldByAnyone(); });
    // A second instance leaves at once, before it connects to the display.
    static vestrel::SingleInstance instance;
    if (!instance.acquire())
        return 1;
    chooseSessionPlatform(argc, argv);
    // Qt would abort inside the application object without a display.
    if (const auto reason = vestrel::unusableDisplayReason(argc, argv)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, reason->c_str());
        return 1;
    }
    vestrel::host::ApplicationHooks hooks;
    hooks.argumentsCopied = blankTokenArguments;
    return vestrel::host::runApplication(argc, argv, hooks);
}
