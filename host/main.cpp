// The host program: owns the process, the single-instance guard, the
// application object and the single top-level window, and starts the
// application with its launch arguments.
#include "main.h"
#include "command_line.h"
#include "display_check.h"
#include "platform/window_manager.h"
#include "single_instance.h"
#include "tray/tray_icon.h"
#include "utils/async.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs the application's start-up. For start-up measurements
// (bench/startup_bench.sh), VESTREL_EXIT_WHEN_IDLE makes the process leave with
// status 0 at the first idle turn of the event loop once start-up has finished.
QCoro::Task<> startApplication(QStringList args) {
    co_await vestrel::main(std::move(args));
    if (qEnvironmentVariableIsSet("VESTREL_EXIT_WHEN_IDLE"))
        QTimer::singleShot(0, [] { std::_Exit(0); });
}

} // namespace

int main(int argc, char* argv[]) {
    // A second instance leaves at once, before it connects to the display.
    static vestrel::SingleInstance instance;
    if (!instance.acquire())
        return 1;
    // Qt would abort inside the application object without a display.
    if (const auto reason = vestrel::unusableDisplayReason(argc, argv)) {
        std::fprintf(stderr, "vestrel-desktop-notification: %s\n", reason->c_str());
        return 1;
    }

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    application.setWindowIcon(
        vestrel::TrayIcon::loadIcon(QStringLiteral(":/assets/icons/app_icon.ico")));

    // Hidden until the application shows it. Destroying it ends the program.
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Vestrel"));
    window->setGeometry(10, 10, 1280, 720);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    vestrel::WindowManager::instance().attach(window);

    // Qt has taken its own options out of argv by now.
    QStringList args;
    for (const std::string& argument : vestrel::commandLineArguments(argc, argv))
        args << QString::fromStdString(argument);
    vestrel::spawn(startApplication(args));

    return application.exec();
}
