/*
 * Keeps the alert history in one SQLite table through the connection that KexDatabase opens. Each
 * method builds its SQL text on the calling coroutine, then hands connection().run a lambda that
 * prepares, binds and executes on the database worker; the lambda's return value or thrown
 * SqlError reaches the awaiting coroutine. saveHistoryItem trims the table by one row before an
 * upsert keyed on id. saveHistoryItemOnce first counts rows matching the identity columns and only
 * then calls saveHistoryItem. The lambdas capture copies of the statement and bound values, never
 * the row itself.
 */
#include "repository/history_repository.h"

#include "managers/logger_manager.h"
#include "utils/async.h"

#include <QStringList>
#include <QVariantList>

namespace vestrel {

namespace {

// An open that did not go plainly is also an entry in error.txt.
void reportToErrorLog(const QString& message) {
    // The logging task is passed to spawn and not awaited here, so the open does not wait for the
    // report.
    spawn(LoggerManager::instance().errorLog(
        ErrorModel{error_code::kHistoryDatabase, message, ErrorLevel::Error}));
}

} // namespace

HistoryRepository* HistoryRepository::_singleton = nullptr;

HistoryRepository& HistoryRepository::instance() {
    // Never destroyed; its worker is joined when the application object goes away.
    if (!_singleton)
        _singleton = new HistoryRepository();
    return *_singleton;
}

// Both constructors give openConnection the same reporter; this one takes the default file, the
// other an explicit path.
HistoryRepository::HistoryRepository()
    : KexDatabase(openConnection(&reportToErrorLog)) {}

HistoryRepository::HistoryRepository(const QString& databasePath)
    : KexDatabase(openConnection(databasePath, &reportToErrorLog)) {}

QCoro::Task<qint64> HistoryRepository::saveHistoryItem(RSSHistoryItemTableCompanion row) {
    // An unsuitable row is refused before any statement runs, so it cannot cost
    // the oldest row either.
    row.validateIntegrity();

    // Only one row is removed per save, so the table settles one above kMaxRows: at 50 rows
    // nothing is removed and the insert makes 51; at 51 one is removed and the insert makes 51
    // again.
    if (co_await getRowCount() > kMaxRows)
        co_await removeOldestEntry();

    const std::vector<std::pair<QString, QVariant>> values =
        rSSHistoryItemTable().columnValues(row);
    const QString table = rSSHistoryItemTable().actualTableName();
    QString statement;
    if (values.empty()) {
        // A row with no column values still inserts a row, letting SQLite fill every column with
        // its default.
        statement = QStringLiteral("INSERT INTO \"%1\" DEFAULT VALUES").arg(table);
    } else {
        QStringList names, placeholders, updates;
        for (const auto& [name, value] : values) {
            names << QStringLiteral("\"%1\"").arg(name);
            placeholders << QStringLiteral("?");
            // id is the conflict target, so it is left out of the update list; a row whose only
            // column is id turns the clause into DO NOTHING.
            if (name != QLatin1String("id"))
                updates << QStringLiteral("\"%1\" = excluded.\"%1\"").arg(name);
        }
        // An id that is already taken updates that row instead.
        statement = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3) ON CONFLICT(\"id\") DO %4")
                        .arg(table, names.join(QStringLiteral(", ")),
                             placeholders.join(QStringLiteral(", ")),
                             updates.isEmpty() ? QStringLiteral("NOTHING")
                                               : QStringLiteral("UPDATE SET ") +
                                                     updates.join(QStringLiteral(", ")));
    }
    // A row that carries an id yields that id, including when the upsert updated an existing row;
    // only a row without one yields the id SQLite assigned, read from lastInsertId.
    const std::optional<qint64> givenId = row.id.value;

    // Each statement's task is named before it is awaited (coroutine rules: utils/async.h).
    QCoro::Task<qint64> insert =
        connection().run<qint64>([statement, values, givenId](QSqlDatabase& db) -> qint64 {
            QSqlQuery query = sqlPrepare(db, statement);
            // Positional binding follows the order of columnValues, which is also the order the
            // names and placeholders were built in.
            for (int i = 0; i < int(values.size()); ++i)
                query.bindValue(i, values[std::size_t(i)].second);
            sqlExec(query);
            return givenId ? *givenId : query.lastInsertId().toLongLong();
        });
    co_return co_await insert;
}

QCoro::Task<bool> HistoryRepository::saveHistoryItemOnce(RSSHistoryItemTableCompanion row) {
    row.validateIntegrity();
    const QString table = rSSHistoryItemTable().actualTableName();
    QVariantList identity;
    QStringList conditions;
    // Only the four identity columns go into the lookup; every other column may differ and the row
    // still counts as present.
    for (const auto& [name, value] : rSSHistoryItemTable().columnValues(row)) {
        if (name == QLatin1String("rss_guid") || name == QLatin1String("action") ||
            name == QLatin1String("channel") || name == QLatin1String("retrieved_date")) {
            // IS rather than = makes a NULL column match a NULL value, so rows with missing
            // identity fields are still found.
            conditions << QStringLiteral("\"%1\" IS ?").arg(name);
            identity << value;
        }
    }
    // A row without any of them is not a record the client makes.
    if (conditions.isEmpty())
        conditions << QStringLiteral("0");
    // With the condition "0" the count is always 0, so a row without any identity column is never
    // found and is saved every time.
    const QString statement = QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE %2")
                                  .arg(table, conditions.join(QStringLiteral(" AND ")));
    QCoro::Task<bool> lookup =
        connection().run<bool>([statement, identity](QSqlDatabase& db) -> bool {
            QSqlQuery query = sqlPrepare(db, statement);
            for (int i = 0; i < identity.size(); ++i)
                query.bindValue(i, identity[i]);
            sqlExec(query);
            // A missing result row is treated as not present, so the save goes ahead.
            return query.next() && query.value(0).toLongLong() > 0;
        });
    const bool present = co_await std::move(lookup);
    if (present)
        co_return false;
    // The save repeats validateIntegrity and the row-limit trimming.
    QCoro::Task<qint64> save = saveHistoryItem(std::move(row));
    co_await std::move(save);
    co_return true;
}

QCoro::Task<> HistoryRepository::removeOldestEntry() {
    const QString table = rSSHistoryItemTable().actualTableName();
    QCoro::Task<> removal = connection().run<void>([table](QSqlDatabase& db) {
        QSqlQuery oldest = sqlPrepare(
            db, QStringLiteral("SELECT \"id\" FROM \"%1\" ORDER BY \"id\" ASC LIMIT 1").arg(table));
        sqlExec(oldest);
        // An empty table leaves nothing to delete.
        if (!oldest.next())
            return;
        const qint64 id = oldest.value(0).toLongLong();
        // Ends the read so its statement is no longer active while the delete runs on the same
        // connection.
        oldest.finish();

        QSqlQuery remove =
            sqlPrepare(db, QStringLiteral("DELETE FROM \"%1\" WHERE \"id\" = ?").arg(table));
        remove.bindValue(0, id);
        sqlExec(remove);
    });
    co_await removal;
}

QCoro::Task<qint64> HistoryRepository::getRowCount() {
    const QString table = rSSHistoryItemTable().actualTableName();
    QCoro::Task<qint64> count = connection().run<qint64>([table](QSqlDatabase& db) -> qint64 {
        QSqlQuery query =
            sqlPrepare(db, QStringLiteral("SELECT COUNT(*) AS count FROM %1").arg(table));
        sqlExec(query);
        // COUNT(*) always returns one row; if none comes back, the SqlError reaches the awaiting
        // coroutine rather than a count of 0.
        if (!query.next())
            throw SqlError(QStringLiteral("the row count gave no row"));
        return query.value(QStringLiteral("count")).toLongLong();
    });
    co_return co_await count;
}

QCoro::Task<> HistoryRepository::deleteAllHistory() {
    const QString table = rSSHistoryItemTable().actualTableName();
    QCoro::Task<> deleteAll = connection().run<void>([table](QSqlDatabase& db) {
        QSqlQuery query = sqlPrepare(db, QStringLiteral("DELETE FROM \"%1\"").arg(table));
        sqlExec(query);
    });
    co_await deleteAll;
}

QCoro::Task<std::vector<RSSHistoryItemTableData>> HistoryRepository::getHistoryItems() {
    // The table definition is captured by pointer so that the worker lambda can map each result
    // row with it.
    const RSSHistoryItemTable* definition = &rSSHistoryItemTable();
    QCoro::Task<std::vector<RSSHistoryItemTableData>> select =
        connection().run<std::vector<RSSHistoryItemTableData>>([definition](QSqlDatabase& db) {
            QSqlQuery query = sqlPrepare(
                db, QStringLiteral("SELECT * FROM \"%1\"").arg(definition->actualTableName()));
            sqlExec(query);
            std::vector<RSSHistoryItemTableData> rows;
            while (query.next())
                rows.push_back(definition->map(query));
            return rows;
        });
    co_return co_await select;
}

} // namespace vestrel
