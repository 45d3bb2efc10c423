#include "database/db/sqlite_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <map>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestrel::sqlite_file {

namespace {

const QString kWal = QStringLiteral("-wal");
const QString kShm = QStringLiteral("-shm");

#ifdef Q_OS_WIN

std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Whether anything, a dangling link included, has that name.
bool taken(const QString& path) {
    return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool renameTo(const QString& from, const QString& to) {
    return MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), 0) != 0;
}

bool removeFile(const QString& path) {
    return DeleteFileW(nativePath(path).c_str()) != 0;
}

// Why the last file operation failed.
QString lastFailure() {
    return qt_error_string(int(GetLastError()));
}

#else

// Whether anything, a dangling link included, has that name.
bool taken(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameTo(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool removeFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

QString lastFailure() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

#endif

// Deletes the files of all but the newest kKeptDamagedCopies copies of `path`
// moved aside. Folders moved aside are left alone.
void pruneCopies(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".damaged-");
    const QFileInfoList entries =
        QDir(info.absolutePath())
            .entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    // Copy name (without -wal/-shm) to its files. The names carry their time,
    // so the newest sort last.
    std::map<QString, QStringList> copies;
    for (const QFileInfo& entry : entries) {
        QString copy = entry.fileName();
        if (copy.endsWith(kWal) || copy.endsWith(kShm))
            copy.chop(kWal.size());
        copies[copy] << entry.absoluteFilePath();
    }
    int surplus = int(copies.size()) - kKeptDamagedCopies;
    for (auto it = copies.begin(); surplus > 0 && it != copies.end(); ++it, --surplus)
        for (const QString& file : it->second)
            QFile::remove(file);
}

void openChecked(const QString& path, QSqlDatabase& db, const Checks& checks) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw SqlDamage(QStringLiteral("%1 is not a file").arg(info.fileName()));
    // The log and shared-memory files SQLite adds beside the database take the
    // database file's permissions.
    keepOwnerOnly(path, true);
    db.setDatabaseName(path);
    if (!db.open()) {
        const QString text =
            QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text().trimmed());
        if (isDamage(db.lastError()))
            throw SqlDamage(text);
        throw SqlError(text);
    }

    checks.recognise(db);

    QSqlQuery integrity = sqlPrepare(db, QStringLiteral("PRAGMA quick_check"));
    sqlExec(integrity);
    const QString verdict = integrity.next() ? integrity.value(0).toString() : QString();
    integrity.finish();
    if (verdict != QLatin1String("ok"))
        throw SqlDamage(QStringLiteral("integrity check failed: %1").arg(verdict));

    checks.prepare(db);

    // A write-ahead log synced at checkpoints: a save costs one append instead
    // of two full-file syncs, and a crash of the client never damages the file.
    sqlExec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
    sqlExec(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Ones left by an earlier run may still be open to others.
    keepOwnerOnly(path + kWal, false);
    keepOwnerOnly(path + kShm, false);
}

} // namespace

#ifdef Q_OS_WIN

// The data folder's own access list governs its files on Windows; all there is
// to do is to make the file when asked.
void keepOwnerOnly(const QString& path, bool create) {
    if (!create)
        return;
    HANDLE file =
        CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

#else

void keepOwnerOnly(const QString& path, bool create) {
    const QByteArray name = QFile::encodeName(path);
    // Closing any ordinary descriptor of a file drops every POSIX lock this
    // process holds on it, SQLite's among them: its lock on the shared-memory
    // index says the index is in use, and without it the next program to open
    // the database (the diagnostics, a shell) rebuilds the index under the
    // client's mapping of it. A path-only descriptor (O_PATH) drops nothing.
    const int fd = ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A file made here is new: nobody holds a lock on it yet.
        if (create && errno == ENOENT) {
            const int made = ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                    S_IRUSR | S_IWUSR);
            if (made >= 0)
                ::close(made);
        }
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
        // fchmod() refuses a path-only descriptor; its /proc link reaches the file.
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        (void)::chmod(link.constData(), st.st_mode & 0700);
    }
    ::close(fd);
}

#endif

int userVersion(QSqlDatabase& db) {
    QSqlQuery version = sqlPrepare(db, QStringLiteral("PRAGMA user_version"));
    sqlExec(version);
    const int stored = version.next() ? version.value(0).toInt() : 0;
    version.finish();
    return stored;
}

void recogniseSingleTable(QSqlDatabase& db, int schemaVersion, const QString& table,
                          const QString& refusal) {
    const int stored = userVersion(db);
    QSqlQuery objects = sqlPrepare(
        db, QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\'"));
    sqlExec(objects);
    QStringList names;
    while (objects.next())
        names << objects.value(0).toString();
    objects.finish();
    const bool empty = stored == 0 && names.isEmpty();
    const bool ours = stored == schemaVersion && names == QStringList{table};
    if (!empty && !ours)
        throw SqlDamage(refusal);
}

QString moveAside(const QString& path, const QDateTime& now) {
    const QString base =
        path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; taken(target) || taken(target + kWal) || taken(target + kShm); ++n)
        target = base + QStringLiteral("-%1").arg(n);

    if (!renameTo(path, target))
        throw SqlError(QStringLiteral("cannot move %1 aside: %2").arg(path, lastFailure()));
    // A log left beside the new file would be replayed into it: what cannot be
    // moved with the file is deleted.
    for (const QString& side : {kWal, kShm}) {
        if (taken(path + side) && !renameTo(path + side, target + side) && !removeFile(path + side))
            throw SqlError(
                QStringLiteral("cannot move %1 aside: %2").arg(path + side, lastFailure()));
    }
    pruneCopies(path);
    return target;
}

Opened open(const QString& path, QSqlDatabase& db, const Checks& checks) {
    try {
        openChecked(path, db, checks);
        return {};
    } catch (const SqlDamage& damage) {
        db.close();
        const QString reason = QString::fromUtf8(damage.what());
        const QString aside = moveAside(path, QDateTime::currentDateTime());
        try {
            openChecked(path, db, checks);
        } catch (const SqlError& again) {
            throw SqlError(QStringLiteral("%1 (the unusable file was moved aside as %2)")
                               .arg(QString::fromUtf8(again.what()), aside));
        }
        return {aside, reason};
    }
}

} // namespace vestrel::sqlite_file
