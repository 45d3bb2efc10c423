// The host program: owns the process, the application object and the single
// top-level window, and starts the application with its launch arguments.
#include "main.h"
#include "platform/window_manager.h"
#include "utils/async.h"

#include <QApplication>
#include <QWidget>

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
    vestrel::spawn(vestrel::main(args));

    return application.exec();
}
