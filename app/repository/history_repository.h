#pragma once

#include "database/db/kex_database.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace vestrel {

// Reads and writes the alert history. Every operation runs its statements on the
// database worker and fails (throws to the awaiting coroutine) with the error of
// the open or of the statement.
class HistoryRepository : public KexDatabase {
public:
    // A save that finds more rows than this first drops the oldest one.
    static constexpr qint64 kMaxRows = 50;

    // The process-wide repository on history.db in the data folder.
    static HistoryRepository& instance();

    // A repository on its own file (tests and tools).
    explicit HistoryRepository(const QString& databasePath);

    // Keeps the table short, inserts `row` and yields the new row's id.
    QCoro::Task<qint64> saveHistoryItem(RSSHistoryItemTableCompanion row);
    // saveHistoryItem, unless the table already holds the same record: a row
    // of the same guid, action, channel and retrieval time. Yields whether it
    // was saved. Saving a record again after a crash goes through here.
    QCoro::Task<bool> saveHistoryItemOnce(RSSHistoryItemTableCompanion row);
    // Deletes the row with the smallest id, if there is one.
    QCoro::Task<> removeOldestEntry();
    QCoro::Task<qint64> getRowCount();
    // Deletes every row; ids given later still continue above the earlier ones.
    QCoro::Task<> deleteAllHistory();
    // Every row, in the order SQLite returns them (ascending id).
    QCoro::Task<std::vector<RSSHistoryItemTableData>> getHistoryItems();

private:
    HistoryRepository();

    static HistoryRepository* _singleton;
};

} // namespace vestrel
