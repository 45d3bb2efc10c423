#include "host_application.h"

#include "command_line.h"
#include "desktop_alerts_app.h"
#include "diagnostics/diagnostics_report.h"
#include "main.h"
#include "platform/window_manager.h"
#include "system_proxy_resolver_platform_interface/system_proxy_resolver_platform.h"
#include "tray/tray_icon.h"
#include "utils/arg_parser.h"
#include "utils/async.h"
#include "utils/directory_helper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef Q_OS_WIN
#include <QtGui/private/qguiapplication_p.h>
#endif

namespace vestrel::host {

namespace {

constexpr const char* kProgram = "vestrel-desktop-notification";

// Runs the application's start-up. For start-up measurements
// (bench/startup_bench.sh), VESTREL_EXIT_WHEN_IDLE makes the process leave with
// status 0 at the first idle turn of the event loop once start-up has finished.
QCoro::Task<> startApplication(QStringList args) {
    co_await vestrel::main(std::move(args));
    if (qEnvironmentVariableIsSet("VESTREL_EXIT_WHEN_IDLE"))
        QTimer::singleShot(0, [] { std::_Exit(0); });
}

} // namespace

bool diagnosticsAsked(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--diagnostics") == 0)
            return true;
    return false;
}

int runDiagnostics(int argc, char* argv[], std::function<bool()> otherInstanceRunning) {
    QCoreApplication application(argc, argv);
    diagnostics::Probes probes;
    probes.otherInstanceRunning = std::move(otherInstanceRunning);
    probes.systemProxies = [](const QString& url) {
        return diagnostics::systemProxiesFor(url);
    };
    const auto report = diagnostics::buildReport(DirectoryHelper::getFilesPath(), probes);
    std::fputs(report.text.toUtf8().constData(), stdout);
    std::fflush(stdout);
    if (!report.error.isEmpty())
        std::fprintf(stderr, "%s: %s\n", kProgram, report.error.toUtf8().constData());
    return report.exitCode;
}

int runApplication(int& argc, char* argv[], const ApplicationHooks& hooks) {
    QApplication application(argc, argv);
    // Qt has taken its own options out of argv by now.
    QStringList args;
    for (const std::string& argument : commandLineArguments(argc, argv))
        args << QString::fromStdString(argument);
    // A value that would become more than one line of server.txt is refused
    // before anything is read or written.
    if (const std::optional<QString> problem = argumentsProblem(args)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, problem->toUtf8().constData());
        return 2;
    }
    application.setQuitOnLastWindowClosed(false);
    application.setWindowIcon(TrayIcon::loadIcon(QStringLiteral(":/assets/icons/app_icon.ico")));
#ifdef Q_OS_WIN
    // Windows lets a background process only flash its taskbar button when it
    // asks for the focus; an alert must come to the front.
    using QNativeInterface::Private::QWindowsApplication;
    if (auto* windows = application.nativeInterface<QWindowsApplication>())
        windows->setWindowActivationBehavior(QWindowsApplication::AlwaysActivateWindow);
#endif

    // Hidden until the application shows it. Destroying it ends the program.
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Vestrel"));
    window->setGeometry(10, 10, 1280, 720);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    WindowManager::instance().attach(window);
    // The system proxy resolver is in place before the first request.
    registerSystemProxyResolver();
    if (hooks.started)
        hooks.started();

    if (hooks.argumentsCopied)
        hooks.argumentsCopied(argc, argv);
    spawn(startApplication(args));

    return application.exec();
}

void notifyResumedFromSleep() {
    if (DesktopAlertsApp* root = applicationRoot())
        emit root->resumedFromSleep();
}

} // namespace vestrel::host
