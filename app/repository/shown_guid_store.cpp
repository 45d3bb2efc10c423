/*
 * Remembers which guids were displayed or ignored, in a one-table SQLite file opened through
 * SqlConnection with openStore on the first statement. openStore creates the folder, opens the
 * file through sqlite_file::open with recognise and prepare, and posts a warning back when an
 * unusable file was moved aside. load and keep each run forget before their read or write inside
 * the same worker lambda, so old entries are deleted as part of every call. Kinds are stored as
 * the text given by kindText.
 */
#include "repository/shown_guid_store.h"

#include "database/db/sqlite_file.h"
#include "utils/directory_helper.h"
#include "utils/logging/logging_facility.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace vestrel {

namespace {

constexpr const char* kTable = "shown_guids";

QString table() {
    return QString::fromLatin1(kTable);
}

// Displayed maps to "displayed" and any other kind to "ignored"; load reverses this, reading any
// text except "displayed" as Ignored.
QString kindText(ShownGuidStore::Kind kind) {
    return kind == ShownGuidStore::Kind::Displayed ? QStringLiteral("displayed")
                                                   : QStringLiteral("ignored");
}

// The error text given here is the one used when an existing file does not have the expected
// single table and version.
void recognise(QSqlDatabase& db) {
    sqlite_file::recogniseSingleTable(
        db, ShownGuidStore::kSchemaVersion, table(),
        QStringLiteral("shown_guids.db is not a store of shown guids"));
}

void prepare(QSqlDatabase& db) {
    // A user_version of 0 marks a file with no schema yet; any other version returns at once, so
    // the table is created only once.
    if (sqlite_file::userVersion(db) != 0)
        return;
    // The key (guid, kind) allows one row per guid for each kind; a guid both displayed and
    // ignored takes two rows.
    sqlExec(db, QStringLiteral("CREATE TABLE \"%1\" (guid TEXT NOT NULL, kind TEXT NOT NULL, "
                               "published INTEGER NOT NULL, PRIMARY KEY (guid, kind))")
                    .arg(table()));
    // Recording the version after the table exists is what lets a later open skip creation.
    sqlExec(db, QStringLiteral("PRAGMA user_version = %1").arg(ShownGuidStore::kSchemaVersion));
}

void openStore(const QString& path, QSqlDatabase& db, const SqlConnection::PostBack& postBack) {
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is created before the open because SQLite cannot create a file inside a folder
    // that is missing.
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        throw SqlError(QStringLiteral("cannot create the folder %1").arg(folder));
    const sqlite_file::Opened opened = sqlite_file::open(path, db, {&recognise, &prepare});
    if (!opened.movedAsideTo.isEmpty()) {
        const QString message = QStringLiteral("Store of shown alerts unusable (%1); moved aside "
                                               "as %2 and a new one made")
                                    .arg(opened.reason, QFileInfo(opened.movedAsideTo).fileName());
        // The warning is handed to postBack instead of being logged inside the open callback.
        postBack([message] { LoggingFacility::instance().log(LogLevel::Warning, message); });
    }
}

// The bound is inclusive: with upTo 1000, entries published at 1000 and earlier are deleted, and
// 1001 is kept.
void forget(QSqlDatabase& db, qint64 upTo) {
    QSqlQuery query =
        sqlPrepare(db, QStringLiteral("DELETE FROM \"%1\" WHERE published <= ?").arg(table()));
    query.bindValue(0, upTo);
    sqlExec(query);
}

void insert(QSqlDatabase& db, const ShownGuidStore::Entry& entry) {
    QSqlQuery query =
        sqlPrepare(db, QStringLiteral("INSERT OR REPLACE INTO \"%1\" (guid, kind, published) "
                                      "VALUES (?, ?, ?)")
                           .arg(table()));
    query.bindValue(0, entry.guid);
    query.bindValue(1, kindText(entry.kind));
    query.bindValue(2, entry.published);
    sqlExec(query);
}

} // namespace

ShownGuidStore::ShownGuidStore()
    : m_connection(std::make_unique<SqlConnection>(
          [] { return DirectoryHelper::filePath(QStringLiteral("shown_guids.db")); }, &openStore)) {
}

ShownGuidStore::ShownGuidStore(const QString& path)
    : m_connection(std::make_unique<SqlConnection>([path] { return path; }, &openStore)) {}

ShownGuidStore::~ShownGuidStore() = default;

QCoro::Task<std::vector<ShownGuidStore::Entry>> ShownGuidStore::load(qint64 forgetUpTo) {
    QCoro::Task<std::vector<Entry>> select =
        m_connection->run<std::vector<Entry>>([forgetUpTo](QSqlDatabase& db) {
            forget(db, forgetUpTo);
            // Entries come back with the oldest publication time first, after the forget call has
            // removed the expired ones.
            QSqlQuery query = sqlPrepare(
                db, QStringLiteral("SELECT guid, kind, published FROM \"%1\" ORDER BY published")
                        .arg(table()));
            sqlExec(query);
            std::vector<Entry> entries;
            while (query.next())
                entries.emplace_back(query.value(0).toString(),
                                     query.value(1).toString() == kindText(Kind::Displayed)
                                         ? Kind::Displayed
                                         : Kind::Ignored,
                                     query.value(2).toLongLong());
            return entries;
        });
    co_return co_await select;
}

QCoro::Task<> ShownGuidStore::keep(Entry entry, qint64 forgetUpTo) {
    QCoro::Task<> write = m_connection->run<void>([entry, forgetUpTo](QSqlDatabase& db) {
        // Forgetting and inserting share one lambda, so both happen in a single call to the
        // worker.
        forget(db, forgetUpTo);
        insert(db, entry);
    });
    co_await std::move(write);
}

} // namespace vestrel
