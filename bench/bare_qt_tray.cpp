// Baseline for the start-up footprint: the least a Qt Widgets tray program
// needs (an application, a hidden top-level window and a tray icon) and
// nothing else. bench/startup_bench.sh measures it beside the client.
//
// Built a second time as stack_floor_tray (BARE_WITH_STACK): the same program
// that also uses, once, the two libraries every run of the client needs from
// its first seconds: one HTTP request through Qt Network to --server_url, and
// one SQLite database in write-ahead mode through Qt Sql, in VESTREL_DATA_DIR.
// What it holds beyond the bare program is what those libraries cost when
// loaded and used; what the client holds beyond it is the client's own.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#if defined(BARE_WITH_STACK)
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#endif

#include <cstdlib>

#if defined(BARE_WITH_STACK)
namespace {

QString argumentAfter(const QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

void useTheDatabase() {
    const QString folder = qEnvironmentVariable("VESTREL_DATA_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QDir(folder).filePath(QStringLiteral("floor.db")));
    if (!db.open())
        std::_Exit(2);
    QSqlQuery query(db);
    const bool used = query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                      query.exec(QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT)")) &&
                      query.exec(QStringLiteral("INSERT INTO t (v) VALUES ('row')")) &&
                      query.exec(QStringLiteral("SELECT count(*) FROM t")) && query.next();
    if (!used)
        std::_Exit(2);
}

} // namespace
#endif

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

#if defined(BARE_WITH_STACK)
    useTheDatabase();
    QNetworkAccessManager network;
    const QUrl server(argumentAfter(application.arguments(), QStringLiteral("--server_url")));
    if (server.isValid() && !server.isEmpty()) {
        QNetworkReply* reply = network.get(QNetworkRequest(server));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
#endif

    // Same protocol as the client: leave from the first idle turn of the loop.
    if (qEnvironmentVariableIsSet("VESTREL_EXIT_WHEN_IDLE"))
        QTimer::singleShot(0, [] { std::_Exit(0); });

    return application.exec();
}
