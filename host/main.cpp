// The host program: owns the process, the application object and the single
// top-level window, and starts the application with its launch arguments.
#include "main.h"
#include "platform/window_manager.h"
#include "utils/async.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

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
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    // Hidden until the application shows it.
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QStringLiteral("Vestrel"));
    window->setGeometry(10, 10, 1280, 720);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    vestrel::WindowManager::instance().attach(window);

    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    vestrel::spawn(startApplication(args));

    return application.exec();
}
