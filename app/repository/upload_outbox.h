#pragma once

#include "database/db/sql_connection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vestrel {

// History uploads the backend has not taken yet, in upload_outbox.db beside
// history.db: the exact URL and body bytes of each, so that a retry is the
// same request as the first attempt. Records keep the order in which they
// were added, and an id that is never given again. Every statement runs on
// the outbox's own database worker, and each change is synced to disk before
// it is reported done.
//
// A record may also carry the history row it stands for, until that row has
// been written to history.db ("pending"): the outbox is written first, so a
// crash between the two leaves the row to be written again, never an upload
// missing. A pending record is not handed out for sending.
class UploadOutbox {
public:
    struct Entry {
        Entry() = default; // not an aggregate (coroutine rules: utils/async.h)
        Entry(qint64 i, QString u, QByteArray b)
            : id(i)
            , url(std::move(u))
            , body(std::move(b)) {}

        qint64 id = 0;
        QString url;
        QByteArray body;
    };

    struct Pending {
        Pending() = default; // not an aggregate (coroutine rules: utils/async.h)
        Pending(qint64 i, QByteArray row)
            : id(i)
            , historyRow(std::move(row)) {}

        qint64 id = 0;
        QByteArray historyRow;
    };

    struct Added {
        qint64 id = 0;
        // The oldest records deleted to keep within the capacity, as
        // "<guid> <action>" read from their bodies.
        QStringList dropped;
    };

    // 2 added the pending history row; a file of version 1 is brought up to it.
    static constexpr int kSchemaVersion = 2;

    // The outbox in the data folder, opened on the first statement.
    UploadOutbox();
    // The outbox in an explicit file.
    explicit UploadOutbox(const QString& path);
    ~UploadOutbox();

    // Keeps a record, pending with `historyRow` unless that is empty; when more
    // than `capacity` are then kept, the oldest beyond it are deleted.
    QCoro::Task<Added> add(QString url, QByteArray body, int capacity, QByteArray historyRow = {});
    // The record `id` no longer waits for its history row.
    QCoro::Task<> markRecorded(qint64 id);
    // The pending records, oldest first.
    QCoro::Task<std::vector<Pending>> pending();
    // Deletes the record `id`, if it is still kept.
    QCoro::Task<> remove(qint64 id);
    // The oldest record that is not pending and whose id is not in `skip`.
    QCoro::Task<std::optional<Entry>> oldest(std::vector<qint64> skip = {});
    QCoro::Task<int> count();
    // Every record, oldest first.
    QCoro::Task<std::vector<Entry>> entries();

    // "<guid> <action>" of a history record's body, for the log.
    static QString describe(const QByteArray& body);

private:
    std::unique_ptr<SqlConnection> m_connection;
};

} // namespace vestrel
