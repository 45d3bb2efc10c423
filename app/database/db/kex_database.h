#pragma once

#include "database/db/sql_connection.h"
#include "database/tabels/rss_history_item_table.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vestrel {

// The history database: one connection to history.db and the definition of its
// only table.
class KexDatabase {
public:
    // Kept in the file's SQLite user version. A file with any other non-zero
    // version is not one of ours and is moved aside.
    static constexpr int kSchemaVersion = 1;

    // Makes the database object on a connection; opens nothing by itself.
    explicit KexDatabase(std::unique_ptr<SqlConnection> connection);
    virtual ~KexDatabase();

    KexDatabase(const KexDatabase&) = delete;
    KexDatabase& operator=(const KexDatabase&) = delete;

    // Told, on the thread that owns the connection, of an open that did not go
    // plainly (a file moved aside, or one that cannot be used at all), after
    // the log has a record of it. The history repository passes one that
    // adds an entry to error.txt.
    using OpenReporter = std::function<void(const QString& message)>;

    // history.db in the data folder, opened lazily on the first statement.
    static std::unique_ptr<SqlConnection> openConnection(OpenReporter report = {});
    // The same on an explicit file path.
    static std::unique_ptr<SqlConnection> openConnection(const QString& path,
                                                         OpenReporter report = {});

    // Runs on the database worker when the connection opens: creates the folder
    // if needed and opens the file. A file that is damaged or not a history
    // database of this client (another schema version, other tables) is moved
    // aside as history.db.damaged-<time> and a new one made; that, and an open
    // that fails even so, is reported once: in the log, then to `report`.
    static void openFile(const QString& path, QSqlDatabase& db,
                         const SqlConnection::PostBack& postBack, const OpenReporter& report);

    const RSSHistoryItemTable& rSSHistoryItemTable();
    std::vector<const RSSHistoryItemTable*> allSchemaEntities();

    SqlConnection& connection() { return *m_connection; }

private:
    std::unique_ptr<RSSHistoryItemTable> m_rSSHistoryItemTable;
    // Declared last: destroyed first, so no statement outlives the table.
    std::unique_ptr<SqlConnection> m_connection;
};

} // namespace vestrel
