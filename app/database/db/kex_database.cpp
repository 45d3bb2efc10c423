/*
 * Opens the history database file and checks that it belongs to this client. A SqlConnection is
 * given a path supplier and an opener. The opener creates a missing folder, lets sqlite_file::open
 * run the recognise and prepare steps, and sends log records and the caller's reporter back
 * through postBack. Failures are reported and then rethrown. The table object is created on first
 * use.
 */
#include "database/db/kex_database.h"

#include "database/db/sqlite_file.h"
#include "utils/directory_helper.h"
#include "utils/logging/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStringList>

namespace vestrel {

// Takes ownership of the connection.
KexDatabase::KexDatabase(std::unique_ptr<SqlConnection> connection)
    : m_connection(std::move(connection)) {}

KexDatabase::~KexDatabase() = default;

namespace {

// Binds the reporter into the opener, so each open of the file reports through the same callback.
SqlConnection::Opener opener(KexDatabase::OpenReporter report) {
    return [report = std::move(report)](const QString& path, QSqlDatabase& db,
                                        const SqlConnection::PostBack& postBack) {
        KexDatabase::openFile(path, db, postBack, report);
    };
}

} // namespace

// The default file is history.db under DirectoryHelper's folder; the path is looked up only when
// the connection asks for it.
std::unique_ptr<SqlConnection> KexDatabase::openConnection(OpenReporter report) {
    return std::make_unique<SqlConnection>(
        [] { return DirectoryHelper::filePath(QStringLiteral("history.db")); },
        opener(std::move(report)));
}

std::unique_ptr<SqlConnection> KexDatabase::openConnection(const QString& path,
                                                           OpenReporter report) {
    return std::make_unique<SqlConnection>([path] { return path; }, opener(std::move(report)));
}

namespace {

QStringList columnNames(QSqlDatabase& db, const QString& table) {
    QSqlQuery query = sqlPrepare(db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    sqlExec(query);
    QStringList names;
    while (query.next())
        names << query.value(1).toString();
    return names;
}

// Throws SqlDamage unless the open file is a history database of this client:
// a schema version of its own (0 is a new file) and no table but the history
// table with its columns.
void recogniseHistory(QSqlDatabase& db) {
    // Version 0 is accepted as a file that has not been prepared yet; any other version but the
    // current one is refused.
    const int stored = sqlite_file::userVersion(db);
    if (stored != 0 && stored != KexDatabase::kSchemaVersion)
        throw SqlDamage(QStringLiteral("history.db has schema version %1, expected %2")
                            .arg(stored)
                            .arg(KexDatabase::kSchemaVersion));

    const QString table = RSSHistoryItemTable().actualTableName();
    QSqlQuery objects = sqlPrepare(
        db, QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\' ORDER BY name"));
    sqlExec(objects);
    QStringList foreign;
    bool hasTable = false;
    while (objects.next()) {
        const QString name = objects.value(0).toString();
        if (name == table)
            hasTable = true;
        else
            foreign << name;
    }
    // The statement is finished before more queries run against the same database.
    objects.finish();
    if (!foreign.isEmpty())
        throw SqlDamage(QStringLiteral("history.db holds tables of another program: %1")
                            .arg(foreign.join(QStringLiteral(", "))));
    if (!hasTable) {
        // A missing table is fine only in an unprepared file; a file with a version but no table
        // is refused.
        if (stored != 0)
            throw SqlDamage(QStringLiteral("history.db has no history table"));
        return;
    }
    QStringList expected;
    for (const RSSHistoryItemTable::Column& column : RSSHistoryItemTable::columns())
        expected << QString::fromLatin1(column.name);
    // The comparison is an exact list match, so the column names must be the same and in the same
    // order.
    if (columnNames(db, table) != expected)
        throw SqlDamage(QStringLiteral("history.db has a history table of other columns"));
}

// A new file gets the table and the schema version.
void prepareHistory(QSqlDatabase& db) {
    // Any nonzero version means the table was already created, so this step runs once for each
    // file.
    if (sqlite_file::userVersion(db) != 0)
        return;
    sqlExec(db, RSSHistoryItemTable().createTableStatement());
    // PRAGMA takes no bound parameters; the value is our own constant.
    sqlExec(db, QStringLiteral("PRAGMA user_version = %1").arg(KexDatabase::kSchemaVersion));
}

// On the caller's thread: one record in the log, then the caller's reporter.
void reportOpen(LogLevel level, const QString& message, const KexDatabase::OpenReporter& report) {
    LoggingFacility::instance().log(level, message);
    if (report)
        report(message);
}

} // namespace

void KexDatabase::openFile(const QString& path, QSqlDatabase& db,
                           const SqlConnection::PostBack& postBack, const OpenReporter& report) {
    try {
        const QFileInfo file(path);
        const QString folder = file.absolutePath();
        // A missing folder is taken to mean the file does not exist yet; the warnings go through
        // postBack because this code runs on the connection's side.
        if (!QFileInfo::exists(folder)) {
            postBack([] {
                LogHelper::warnLog(LoggingFacility::instance(),
                                   QStringLiteral("history.db does not exist!"));
            });
            if (!QDir().mkpath(folder))
                throw SqlError(QStringLiteral("cannot create the folder %1").arg(folder));
            postBack([] {
                LogHelper::warnLog(LoggingFacility::instance(),
                                   QStringLiteral("history.db created!"));
            });
        }

        const sqlite_file::Opened opened =
            sqlite_file::open(path, db, {&recogniseHistory, &prepareHistory});
        // A non-empty movedAsideTo means the old file was renamed and a new one made; only its
        // file name goes into the message.
        if (!opened.movedAsideTo.isEmpty()) {
            const QString message =
                QStringLiteral("History database unusable (%1); moved aside as %2 and a new one "
                               "made")
                    .arg(opened.reason, QFileInfo(opened.movedAsideTo).fileName());
            postBack([message, report] { reportOpen(LogLevel::Warning, message, report); });
        }
    } catch (const SqlError& e) {
        const QString message =
            QStringLiteral("History database cannot be used (%1); alerts are shown and "
                           "uploaded without a local history")
                .arg(QString::fromUtf8(e.what()));
        postBack([message, report] { reportOpen(LogLevel::Error, message, report); });
        // The failure is reported first and then rethrown, so the connection still sees that the
        // open failed.
        throw;
    }
}

const RSSHistoryItemTable& KexDatabase::rSSHistoryItemTable() {
    // Created on first request and kept for the object's lifetime, so every caller gets the same
    // instance.
    if (!m_rSSHistoryItemTable)
        m_rSSHistoryItemTable = std::make_unique<RSSHistoryItemTable>();
    return *m_rSSHistoryItemTable;
}

std::vector<const RSSHistoryItemTable*> KexDatabase::allSchemaEntities() {
    // Lists the history table as the only schema entity.
    return {&rSSHistoryItemTable()};
}

} // namespace vestrel
