#pragma once

#include "database/db/sql_connection.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vestrel {

// The guids the notification queue displayed or recorded "ignored" lately, in
// shown_guids.db beside history.db, so that a restart neither shows nor records
// them again. Each entry carries the item's publication time in whole seconds
// as the queue counts an item's age; the queue says which entries are too old
// to matter, and those are deleted. Every statement runs on the store's own
// database worker.
class ShownGuidStore {
public:
    enum class Kind { Displayed, Ignored };

    struct Entry {
        Entry() = default; // not an aggregate (coroutine rules: utils/async.h)
        Entry(QString g, Kind k, qint64 p)
            : guid(std::move(g))
            , kind(k)
            , published(p) {}

        QString guid;
        Kind kind = Kind::Displayed;
        qint64 published = 0;

        bool operator==(const Entry&) const = default;
    };

    static constexpr int kSchemaVersion = 1;

    // The store in the data folder, opened on the first statement.
    ShownGuidStore();
    // The store in an explicit file.
    explicit ShownGuidStore(const QString& path);
    ~ShownGuidStore();

    // Deletes the entries published at or before `forgetUpTo` and yields the
    // others.
    QCoro::Task<std::vector<Entry>> load(qint64 forgetUpTo);
    // Keeps `entry` (once per guid and kind) and deletes the entries published
    // at or before `forgetUpTo`; throws what the write threw.
    QCoro::Task<> keep(Entry entry, qint64 forgetUpTo);

private:
    std::unique_ptr<SqlConnection> m_connection;
};

} // namespace vestrel
