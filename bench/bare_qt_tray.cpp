// Baseline for the start-up footprint: the least a Qt Widgets tray program
// needs (an application, a hidden top-level window and a tray icon) and
// nothing else. bench/startup_bench.sh measures it beside the client.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare tray"));
    window.resize(800, 540);

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();

    // Same protocol as the client: leave from the first idle turn of the loop.
    if (qEnvironmentVariableIsSet("VESTREL_EXIT_WHEN_IDLE"))
        QTimer::singleShot(0, [] { std::_Exit(0); });

    return application.exec();
}
