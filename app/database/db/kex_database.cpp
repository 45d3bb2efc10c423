#include "database/db/kex_database.h"

#include "utils/directory_helper.h"
#include "utils/logging/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel {

KexDatabase::KexDatabase(std::unique_ptr<SqlConnection> connection)
    : m_connection(std::move(connection)) {}

KexDatabase::~KexDatabase() = default;

std::unique_ptr<SqlConnection> KexDatabase::openConnection() {
    return std::make_unique<SqlConnection>(
        [] { return DirectoryHelper::filePath(QStringLiteral("history.db")); }, &openFile);
}

std::unique_ptr<SqlConnection> KexDatabase::openConnection(const QString& path) {
    return std::make_unique<SqlConnection>([path] { return path; }, &openFile);
}

namespace {

// Takes away every permission but the owner's read and write from `path`, if it
// exists; with `create`, a missing file is made owner-only first. Permissions
// are only ever narrowed, so a file kept read-only stays read-only.
void keepOwnerOnly(const QString& path, bool create) {
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(name.constData(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

} // namespace

void KexDatabase::openFile(const QString& path, QSqlDatabase& db,
                           const SqlConnection::PostBack& postBack) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder)) {
        postBack([] {
            LogHelper::warnLog(LoggingFacility::instance(),
                               QStringLiteral("history.db does not exist!"));
        });
        if (!QDir().mkpath(folder))
            throw SqlError(QStringLiteral("cannot create the folder %1").arg(folder));
        postBack([] {
            LogHelper::warnLog(LoggingFacility::instance(), QStringLiteral("history.db created!"));
        });
    }

    // The log and shared-memory files SQLite adds beside the database take the
    // database file's permissions.
    keepOwnerOnly(path, true);
    db.setDatabaseName(path);
    if (!db.open())
        throw SqlError(QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text()));

    QSqlQuery version = sqlPrepare(db, QStringLiteral("PRAGMA user_version"));
    sqlExec(version);
    const int stored = version.next() ? version.value(0).toInt() : 0;
    version.finish();

    if (stored == 0) {
        sqlExec(db, RSSHistoryItemTable().createTableStatement());
        // PRAGMA takes no bound parameters; the value is our own constant.
        sqlExec(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    } else if (stored != kSchemaVersion) {
        throw SqlError(QStringLiteral("%1 has schema version %2, expected %3")
                           .arg(file.fileName())
                           .arg(stored)
                           .arg(kSchemaVersion));
    }

    // A write-ahead log synced at checkpoints: a save costs one append instead
    // of two full-file syncs, and a crash of the client never damages the file.
    sqlExec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
    sqlExec(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Ones left by an earlier run may still be open to others.
    keepOwnerOnly(path + QStringLiteral("-wal"), false);
    keepOwnerOnly(path + QStringLiteral("-shm"), false);
}

const RSSHistoryItemTable& KexDatabase::rSSHistoryItemTable() {
    if (!m_rSSHistoryItemTable)
        m_rSSHistoryItemTable = std::make_unique<RSSHistoryItemTable>();
    return *m_rSSHistoryItemTable;
}

std::vector<const RSSHistoryItemTable*> KexDatabase::allSchemaEntities() {
    return {&rSSHistoryItemTable()};
}

} // namespace vestrel
