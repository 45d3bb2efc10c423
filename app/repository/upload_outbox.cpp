/*
 * Keeps history uploads in upload_outbox.db through SqlConnection, opened by openOutbox, which
 * also brings a version 1 file up to version 2 by adding the history_row column. add inserts a
 * record and trims to capacity inside one transaction, describing the dropped records. A record
 * whose history_row is set stays pending: pending lists these, oldest skips them, and markRecorded
 * clears the column so the record becomes sendable. remove deletes a record by id; entries and
 * count cover every record, pending or not. Results are always returned in id order.
 */
#include "repository/upload_outbox.h"

#include "database/db/sqlite_file.h"
#include "utils/bounded_json.h"
#include "utils/directory_helper.h"
#include "utils/logging/logging_facility.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <string_view>

namespace vestrel {

namespace {

const QString kTable = QStringLiteral("upload_outbox");

// The version before the pending history row.
constexpr int kFirstVersion = 1;

void recognise(QSqlDatabase& db) {
    // A version 1 file is recognised against version 1 rather than the current version, so it is
    // upgraded in prepare instead of being refused as foreign.
    const int stored = sqlite_file::userVersion(db);
    sqlite_file::recogniseSingleTable(
        db, stored == kFirstVersion ? kFirstVersion : UploadOutbox::kSchemaVersion, kTable,
        QStringLiteral("upload_outbox.db is not an outbox of history uploads"));
}

void prepare(QSqlDatabase& db) {
    const int stored = sqlite_file::userVersion(db);
    if (stored == UploadOutbox::kSchemaVersion)
        return;
    // The schema change and the version number are committed together; a failure between them
    // leaves neither in place.
    if (!db.transaction())
        throw SqlError(QStringLiteral("cannot begin a transaction on the upload outbox"));
    try {
        // A version of 0 is a new file; every other version that reaches this point takes the
        // ALTER branch.
        if (stored == 0) {
            // AUTOINCREMENT: an id is never given twice, so a record removed by
            // its id after an attempt can never be a newer one.
            sqlExec(db, QStringLiteral("CREATE TABLE \"%1\" (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "url TEXT NOT NULL, body BLOB NOT NULL, history_row BLOB)")
                            .arg(kTable));
        } else {
            // Records kept by a version 1 file have their history rows written.
            sqlExec(db,
                    QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN history_row BLOB").arg(kTable));
        }
        sqlExec(db, QStringLiteral("PRAGMA user_version = %1").arg(UploadOutbox::kSchemaVersion));
        if (!db.commit())
            throw SqlError(QStringLiteral("cannot commit to the upload outbox: %1")
                               .arg(db.lastError().text()));
    } catch (...) {
        // Any failure, including a failed commit, is rolled back and then rethrown to the open.
        db.rollback();
        throw;
    }
}

void openOutbox(const QString& path, QSqlDatabase& db, const SqlConnection::PostBack& postBack) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        throw SqlError(QStringLiteral("cannot create the folder %1").arg(folder));
    const sqlite_file::Opened opened = sqlite_file::open(path, db, {&recognise, &prepare});
    // A record reported kept must survive a power cut as well as a crash:
    // every commit is synced. Records are few, one per recorded alert.
    sqlExec(db, QStringLiteral("PRAGMA synchronous = FULL"));
    if (!opened.movedAsideTo.isEmpty()) {
        const QString message = QStringLiteral("Upload outbox unusable (%1); moved aside as %2 "
                                               "and a new one made")
                                    .arg(opened.reason, QFileInfo(opened.movedAsideTo).fileName());
        postBack([message] { LoggingFacility::instance().log(LogLevel::Warning, message); });
    }
}

// Callers must select the columns in the order id, url, body.
UploadOutbox::Entry readEntry(const QSqlQuery& query) {
    return {query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toByteArray()};
}

} // namespace

// Missing or non-string keys become "?": a body of {"rss_guid":"a","action":"shown"} gives "a
// shown", and one without action gives "a ?". Any parse error yields the fixed placeholder text
// instead of throwing.
QString UploadOutbox::describe(const QByteArray& body) {
    try {
        const nlohmann::ordered_json record = parseBoundedJson(
            std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        const auto text = [&record](const char* key) {
            const auto it = record.find(key);
            return it != record.end() && it->is_string()
                       ? QString::fromStdString(it->get<std::string>())
                       : QStringLiteral("?");
        };
        return text("rss_guid") + QLatin1Char(' ') + text("action");
    } catch (const std::exception&) {
        return QStringLiteral("(unreadable record)");
    }
}

UploadOutbox::UploadOutbox()
    : m_connection(std::make_unique<SqlConnection>(
          [] { return DirectoryHelper::filePath(QStringLiteral("upload_outbox.db")); },
          &openOutbox)) {}

UploadOutbox::UploadOutbox(const QString& path)
    : m_connection(std::make_unique<SqlConnection>([path] { return path; }, &openOutbox)) {}

UploadOutbox::~UploadOutbox() = default;

QCoro::Task<UploadOutbox::Added> UploadOutbox::add(QString url, QByteArray body, int capacity,
                                                   QByteArray historyRow) {
    QCoro::Task<Added> insert = m_connection->run<Added>([url, body, capacity,
                                                          historyRow](QSqlDatabase& db) {
        if (!db.transaction())
            throw SqlError(QStringLiteral("cannot begin a transaction on the upload outbox"));
        try {
            Added added;
            QSqlQuery query = sqlPrepare(
                db, QStringLiteral("INSERT INTO \"%1\" (url, body, history_row) VALUES (?, ?, ?)")
                        .arg(kTable));
            query.bindValue(0, url);
            query.bindValue(1, body);
            // An empty history row is bound as a typed null, so the column is NULL and the record
            // is not pending.
            query.bindValue(2, historyRow.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                                    : QVariant(historyRow));
            sqlExec(query);
            // The id is read before finish, while the query still holds the insert's result.
            added.id = query.lastInsertId().toLongLong();
            query.finish();

            // LIMIT -1 with an OFFSET skips the newest `capacity` rows and returns all older ones,
            // newest first.
            QSqlQuery surplus = sqlPrepare(
                db, QStringLiteral("SELECT id, url, body FROM \"%1\" ORDER BY id DESC LIMIT -1 "
                                   "OFFSET ?")
                        .arg(kTable));
            surplus.bindValue(0, capacity);
            sqlExec(surplus);
            std::vector<qint64> ids;
            while (surplus.next()) {
                const Entry entry = readEntry(surplus);
                ids.push_back(entry.id);
                // Rows arrive newest first, so prepending leaves dropped oldest first: with
                // capacity 3 and ids 1 to 5, rows 2 then 1 arrive and dropped lists 1 before 2.
                added.dropped.prepend(describe(entry.body));
            }
            surplus.finish();
            if (!ids.empty()) {
                QSqlQuery drop =
                    sqlPrepare(db, QStringLiteral("DELETE FROM \"%1\" WHERE id <= ?").arg(kTable));
                // The first surplus id is the newest of the surplus, so deleting ids up to it (2
                // in the example) removes every surplus row in one statement.
                drop.bindValue(0, ids.front());
                sqlExec(drop);
            }
            if (!db.commit())
                throw SqlError(QStringLiteral("cannot commit to the upload outbox: %1")
                                   .arg(db.lastError().text()));
            return added;
        } catch (...) {
            // Rolled back so that neither the insert nor the trimming stays when the transaction
            // fails.
            db.rollback();
            throw;
        }
    });
    co_return co_await std::move(insert);
}

QCoro::Task<> UploadOutbox::remove(qint64 id) {
    QCoro::Task<> erase = m_connection->run<void>([id](QSqlDatabase& db) {
        QSqlQuery query =
            sqlPrepare(db, QStringLiteral("DELETE FROM \"%1\" WHERE id = ?").arg(kTable));
        // Deleting an id that is no longer present affects no row and raises no error.
        query.bindValue(0, id);
        sqlExec(query);
    });
    co_await std::move(erase);
}

QCoro::Task<> UploadOutbox::markRecorded(qint64 id) {
    QCoro::Task<> update = m_connection->run<void>([id](QSqlDatabase& db) {
        QSqlQuery query = sqlPrepare(
            db, QStringLiteral("UPDATE \"%1\" SET history_row = NULL WHERE id = ?").arg(kTable));
        query.bindValue(0, id);
        sqlExec(query);
    });
    co_await std::move(update);
}

QCoro::Task<std::vector<UploadOutbox::Pending>> UploadOutbox::pending() {
    QCoro::Task<std::vector<Pending>> select =
        m_connection->run<std::vector<Pending>>([](QSqlDatabase& db) {
            // Only records still waiting for their history row are returned, in id order.
            QSqlQuery query = sqlPrepare(db, QStringLiteral("SELECT id, history_row FROM \"%1\" "
                                                            "WHERE history_row IS NOT NULL "
                                                            "ORDER BY id")
                                                 .arg(kTable));
            sqlExec(query);
            std::vector<Pending> all;
            while (query.next())
                all.emplace_back(query.value(0).toLongLong(), query.value(1).toByteArray());
            return all;
        });
    co_return co_await std::move(select);
}

QCoro::Task<std::optional<UploadOutbox::Entry>> UploadOutbox::oldest(std::vector<qint64> skip) {
    QCoro::Task<std::optional<Entry>> select =
        m_connection->run<std::optional<Entry>>([skip](QSqlDatabase& db) -> std::optional<Entry> {
            QStringList excluded;
            // The ids are qint64 values formatted as numbers, so they are written into the
            // statement text directly instead of being bound.
            for (const qint64 id : skip)
                excluded << QString::number(id);
            const QString where =
                excluded.isEmpty() ? QStringLiteral(" WHERE history_row IS NULL")
                                   : QStringLiteral(" WHERE history_row IS NULL AND id NOT IN (%1)")
                                         .arg(excluded.join(QLatin1Char(',')));
            QSqlQuery query = sqlPrepare(
                db, QStringLiteral("SELECT id, url, body FROM \"%1\"%2 ORDER BY id LIMIT 1")
                        .arg(kTable, where));
            sqlExec(query);
            if (!query.next())
                return std::nullopt;
            return readEntry(query);
        });
    co_return co_await std::move(select);
}

QCoro::Task<int> UploadOutbox::count() {
    QCoro::Task<int> select = m_connection->run<int>([](QSqlDatabase& db) {
        QSqlQuery query = sqlPrepare(db, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(kTable));
        sqlExec(query);
        // A missing result row is counted as zero records.
        return query.next() ? query.value(0).toInt() : 0;
    });
    co_return co_await std::move(select);
}

QCoro::Task<std::vector<UploadOutbox::Entry>> UploadOutbox::entries() {
    QCoro::Task<std::vector<Entry>> select =
        m_connection->run<std::vector<Entry>>([](QSqlDatabase& db) {
            // Unlike oldest, this reads pending records as well.
            QSqlQuery query = sqlPrepare(
                db, QStringLiteral("SELECT id, url, body FROM \"%1\" ORDER BY id").arg(kTable));
            sqlExec(query);
            std::vector<Entry> all;
            while (query.next())
                all.push_back(readEntry(query));
            return all;
        });
    co_return co_await std::move(select);
}

} // namespace vestrel
