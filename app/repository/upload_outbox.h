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

    struct Added {
        qint64 id = 0;
        // The oldest records deleted to keep within the capacity, as
        // "<guid> <action>" read from their bodies.
        QStringList dropped;
    };

    static constexpr int kSchemaVersion = 1;

    // The outbox in the data folder, opened on the first statement.
    UploadOutbox();
    // The outbox in an explicit file.
    explicit UploadOutbox(const QString& path);
    ~UploadOutbox();

    // Keeps a record; when more than `capacity` are then kept, the oldest
    // beyond it are deleted.
    QCoro::Task<Added> add(QString url, QByteArray body, int capacity);
    // Deletes the record `id`, if it is still kept.
    QCoro::Task<> remove(qint64 id);
    // The oldest record whose id is not in `skip`.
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
