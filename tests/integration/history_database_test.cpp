#include "history_test_support.h"
#include "support/test_env.h"

#include "database/db/kex_database.h"
#include "managers/logger_manager.h"
#include "repository/history_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <numeric>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::test {
namespace {

QStringList warningMessages() {
    QStringList out;
    for (const LogRecord& r : records(LogLevel::Warning))
        out << r.message;
    return out;
}

// The singleton's worker thread, watched until the application object is gone.
QPointer<QThread> g_singletonWorker;

void failIfWorkerOutlivesApplication() {
    if (g_singletonWorker) {
        std::fputs("history worker still running when the application was destroyed\n", stderr);
        std::_Exit(3);
    }
}

TEST(HistoryDatabase, FirstUseCreatesFolderFileAndSchema) {
    // Added before the repository exists, so it runs after the repository's own
    // clean-up when the application object is destroyed.
    qAddPostRoutine(&failIfWorkerOutlivesApplication);
    DataDir dir;
    const QString folder = dir.path() + QStringLiteral("/missing/Vestrel");
    qputenv("VESTREL_DATA_DIR", folder.toUtf8());

    EXPECT_EQ(run(HistoryRepository::instance().getRowCount()), 0);
    auto whichThread = HistoryRepository::instance().connection().run<QThread*>(
        [](QSqlDatabase&) { return QThread::currentThread(); });
    g_singletonWorker = run(std::move(whichThread));
    ASSERT_TRUE(g_singletonWorker);
    EXPECT_TRUE(g_singletonWorker->isRunning());
    EXPECT_EQ(warningMessages(), QStringList({QStringLiteral("history.db does not exist!"),
                                              QStringLiteral("history.db created!")}));

    const QString file = folder + QStringLiteral("/history.db");
    ASSERT_TRUE(QFileInfo::exists(file));
    {
        RawDb raw(file);
        EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        EXPECT_EQ(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN "
                                          "('table', 'index') AND name NOT LIKE 'sqlite_%'")),
                  std::vector<QVariantList>({{QStringLiteral("r_s_s_history_item_table")}}));

        // name, type, NOT NULL, primary key
        std::vector<QVariantList> expected;
        for (const auto& c : RSSHistoryItemTable::columns())
            expected.push_back({QString::fromLatin1(c.name), QString::fromLatin1(c.type),
                                c.notNull ? 1 : 0, QString::fromLatin1(c.name) == "id" ? 1 : 0});
        std::vector<QVariantList> actual;
        for (const QVariantList& row :
             raw.rows(QStringLiteral("PRAGMA table_info(r_s_s_history_item_table)")))
            actual.push_back(
                {row[1].toString(), row[2].toString(), row[3].toInt(), row[5].toInt()});
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(expected.size(), 18u);
        EXPECT_EQ(expected[7][0], QStringLiteral("action"));
        EXPECT_EQ(expected[17][0], QStringLiteral("user_name"));

        // The id is AUTOINCREMENT, not just a rowid alias.
        EXPECT_TRUE(raw.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = "
                                              "'r_s_s_history_item_table'"))
                        .toString()
                        .contains(QStringLiteral("PRIMARY KEY AUTOINCREMENT")));
    }

    // Later opens of the existing file log nothing.
    LoggingFacility::instance().clearHistory();
    HistoryRepository again(file);
    EXPECT_EQ(run(again.getRowCount()), 0);
    EXPECT_TRUE(warningMessages().isEmpty());
}

// The singleton's worker must be gone before the application object is, so a
// process that used it ends normally and quietly (the test above also fails its
// own process when the worker outlives the application object).
TEST(HistoryDatabase, ProcessUsingTheRepositoryExitsCleanly) {
    QProcess child;
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=HistoryDatabase.FirstUseCreatesFolderFileAndSchema")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    for (const char* complaint : {"QThread", "QSqlDatabase", "still in use", "QObject"})
        EXPECT_FALSE(err.contains(QLatin1String(complaint))) << err.toStdString();
}

QByteArray randomBytes(qsizetype size) {
    QRandomGenerator random(42);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// A history database of this client with a few pages of rows, closed.
void writeFullHistory(const QString& file) {
    HistoryRepository earlier(file);
    for (int i = 0; i < 40; ++i)
        run(earlier.saveHistoryItem(sampleRow(QString(300, QLatin1Char('a' + i % 26)))));
}

QString errorTxt(const DataDir& dir) {
    return dir.exists(QStringLiteral("error.txt"))
               ? QString::fromUtf8(dir.read(QStringLiteral("error.txt")))
               : QString();
}

// A file that is damaged or is not a history database of this client is moved
// aside as it was, with its log files, and a new one serves every operation;
// the move is recorded in the log and in error.txt.
TEST(HistoryDatabase, UnusableFileIsMovedAsideAndAFreshOneMade) {
    struct Case {
        const char* name;
        std::function<void(const QString& file)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"random bytes", [](const QString& file) { writeFile(file, randomBytes(8192)); },
         "not a database"},
        {"cut short",
         [](const QString& file) {
             writeFullHistory(file);
             QFile cut(file);
             ASSERT_GT(cut.size(), 8192);
             ASSERT_TRUE(cut.resize(cut.size() / 2));
         },
         "malformed"},
        {"another schema version",
         [](const QString& file) {
             RawDb raw(file);
             raw.exec(QStringLiteral("CREATE TABLE r_s_s_history_item_table (id INTEGER)"));
             raw.exec(QStringLiteral("PRAGMA user_version = 99"));
         },
         "history.db has schema version 99, expected 1"},
        {"another program's database",
         [](const QString& file) {
             RawDb raw(file);
             raw.exec(QStringLiteral("CREATE TABLE accounts (name TEXT, secret TEXT)"));
             raw.exec(QStringLiteral("INSERT INTO accounts VALUES ('root', 'x')"));
         },
         "history.db holds tables of another program: accounts"},
        {"our table with other columns",
         [](const QString& file) {
             RawDb raw(file);
             raw.exec(QStringLiteral("CREATE TABLE r_s_s_history_item_table (id INTEGER)"));
         },
         "history.db has a history table of other columns"},
        {"a folder",
         [](const QString& file) {
             ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
             writeFile(file + QStringLiteral("/inside/kept"), "kept");
         },
         "history.db is not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingFacility::instance().clearHistory();
        LoggerManager::instance().logged105 = false;
        DataDir dir;
        const QString file = dir.file(QStringLiteral("history.db"));
        c.prepare(file);
        const bool folder = QFileInfo(file).isDir();
        const QByteArray before = folder ? QByteArray() : dir.read(QStringLiteral("history.db"));
        {
            HistoryRepository repository(file);
            run(repository.saveHistoryItem(sampleRow(QStringLiteral("new"))));
            EXPECT_EQ(run(repository.getRowCount()), 1);
        }

        const QStringList aside = QDir(dir.path())
                                      .entryList({QStringLiteral("history.db.damaged-*")},
                                                 QDir::AllEntries | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^history\\.db\\.damaged-\\d{8}-\\d{6}$"))
                        .match(aside.front())
                        .hasMatch())
            << aside.front().toStdString();
        if (folder)
            EXPECT_EQ(dir.read(aside.front() + QStringLiteral("/inside/kept")), "kept");
        else
            EXPECT_EQ(dir.read(aside.front()), before);

        RawDb fresh(file);
        EXPECT_EQ(fresh.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        EXPECT_EQ(fresh.rows(QStringLiteral("SELECT rss_title FROM r_s_s_history_item_table")),
                  std::vector<QVariantList>({{QStringLiteral("new")}}));

        const auto recorded = recordsContaining(QStringLiteral("moved aside as ") + aside.front());
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded.front().level, LogLevel::Warning);
        EXPECT_TRUE(recorded.front().message.contains(QLatin1String(c.reason)))
            << recorded.front().message.toStdString();
        EXPECT_EQ(errorTxt(dir).count(QStringLiteral("moved aside as ") + aside.front()), 1)
            << errorTxt(dir).toStdString();
    }
}

// The side files of an unusable database go with it: a log left behind would
// be replayed into the new file. Copies moved aside before are kept up to a
// few, the oldest deleted first.
TEST(HistoryDatabase, MovedAsideWithItsLogFilesAndOnlyTheNewestCopiesKept) {
    DataDir dir;
    const QString file = dir.file(QStringLiteral("history.db"));
    const QStringList older = {
        QStringLiteral("history.db.damaged-20250101-000000"),
        QStringLiteral("history.db.damaged-20250101-000000-wal"),
        QStringLiteral("history.db.damaged-20250102-000000"),
        QStringLiteral("history.db.damaged-20250103-000000"),
        QStringLiteral("history.db.damaged-20250103-000000-2"),
    };
    for (const QString& name : older)
        dir.write(name, "old");
    // SQLite is never asked to open a folder, so it cannot fold the log
    // files into anything or delete them.
    ASSERT_TRUE(QDir().mkpath(file));
    dir.write(QStringLiteral("history.db-wal"), "wal of the damaged file");
    dir.write(QStringLiteral("history.db-shm"), "shm of the damaged file");

    HistoryRepository repository(file);
    run(repository.saveHistoryItem(sampleRow(QStringLiteral("new"))));
    EXPECT_EQ(run(repository.getRowCount()), 1);

    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("history.db.damaged-*")}, QDir::AllEntries);
    ASSERT_EQ(aside.size(), 5) << aside.join(u' ').toStdString();
    EXPECT_EQ(aside.mid(0, 2),
              QStringList({QStringLiteral("history.db.damaged-20250103-000000"),
                           QStringLiteral("history.db.damaged-20250103-000000-2")}));
    const QString now = aside[2];
    EXPECT_EQ(aside.mid(3),
              QStringList({now + QStringLiteral("-shm"), now + QStringLiteral("-wal")}));
    EXPECT_EQ(dir.read(now + QStringLiteral("-wal")), "wal of the damaged file");
    EXPECT_EQ(dir.read(now + QStringLiteral("-shm")), "shm of the damaged file");
}

// When not even a new file can be made, every operation fails with the same
// error, and that is recorded once, however many operations fail.
TEST(HistoryDatabase, WithoutAUsableFolderEveryOperationFailsAndItIsRecordedOnce) {
    struct Case {
        const char* name;
        // Yields the path of history.db to use.
        std::function<QString(const DataDir& dir)> prepare;
    };
    const Case cases[] = {
        {"folder that cannot be created",
         [](const DataDir& dir) {
             dir.write(QStringLiteral("blocked"), "a file");
             return dir.file(QStringLiteral("blocked/Vestrel/history.db"));
         }},
        {"damaged file in a read-only folder",
         [](const DataDir& dir) {
             const QString folder = dir.file(QStringLiteral("read-only"));
             EXPECT_TRUE(QDir().mkpath(folder));
             writeFile(folder + QStringLiteral("/history.db"), randomBytes(4096));
             EXPECT_TRUE(
                 QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
             return folder + QStringLiteral("/history.db");
         }},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingFacility::instance().clearHistory();
        LoggerManager::instance().logged105 = false;
        DataDir dir;
        const QString file = c.prepare(dir);
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir() && QFileInfo(folder).isWritable() &&
            QFile(folder + QStringLiteral("/probe")).open(QIODevice::WriteOnly)) {
            // The superuser writes into read-only folders: the case runs in a
            // copy of this test as an ordinary user instead (below).
            QFile::remove(folder + QStringLiteral("/probe"));
            skipped = true;
            std::cout << "[ SKIPPED  ] case \"" << c.name << "\": this user writes to "
                      << "read-only folders\n";
            continue;
        }
        {
            HistoryRepository repository(file);
            QStringList failures;
            for (int i = 0; i < 3; ++i) {
                failures << run(failureOf(repository.saveHistoryItem(sampleRow("a"))));
                failures << run(failureOf(repository.getHistoryItems()));
            }
            for (const QString& failure : failures) {
                EXPECT_FALSE(failure.isEmpty());
                EXPECT_EQ(failure, failures.front());
            }
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        EXPECT_EQ(recordsContaining(QStringLiteral("History database cannot be used")).size(), 1u);
        EXPECT_EQ(errorTxt(dir).count(QStringLiteral("History database cannot be used")), 1)
            << errorTxt(dir).toStdString();
    }

    if (!skipped || ::geteuid() != 0)
        return;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "read-only folder not tried: no ordinary user to run as";
    QProcess child;
    child.start(setpriv,
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=HistoryDatabase."
                                "WithoutAUsableFolderEveryOperationFailsAndItIsRecordedOnce")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("SKIPPED"))) << out.toStdString();
}

TEST(HistoryDatabase, DatabaseAndItsSideFilesAreOwnerOnly) {
    const QStringList names = {QStringLiteral("history.db"), QStringLiteral("history.db-wal"),
                               QStringLiteral("history.db-shm")};
    for (const bool leftByEarlierRun : {false, true}) {
        SCOPED_TRACE(leftByEarlierRun ? "files left open to others" : "first use");
        DataDir dir;
        const QString file = dir.file(names.front());
        if (leftByEarlierRun) {
            {
                HistoryRepository earlier(file);
                run(earlier.getRowCount());
            }
            ASSERT_TRUE(QFileInfo::exists(file));
            for (const QString& name : names) {
                QFile f(dir.file(name));
                ASSERT_TRUE(f.open(QIODevice::Append));
                ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther));
            }
        }
        HistoryRepository repository(file);
        run(repository.saveHistoryItem(sampleRow(QStringLiteral("a"))));
        EXPECT_EQ(run(repository.getRowCount()), 1);
        for (const QString& name : names) {
            ASSERT_TRUE(dir.exists(name)) << name.toStdString();
            EXPECT_EQ(fileMode(dir.file(name)), 0600u) << name.toStdString();
        }
    }
}

// Whether another process sees the lock by which SQLite marks a database's
// shared-memory index in use (a read lock on byte 128 of the -shm file; a
// program that finds no such lock rebuilds the index from scratch).
bool indexMarkedInUse(const QString& index) {
    const QByteArray name = QFile::encodeName(index);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(name.constData(), O_RDWR);
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        query.l_start = 128;
        query.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another program reading the history while the client has it open (the
// diagnostics, the sqlite3 shell) shares the database's shared-memory index
// with the client, which keeps it marked in use from the first open of a file
// an earlier run left; the other program sees what the client saved before
// and after.
TEST(HistoryDatabase, AnotherProgramReadingMeanwhileLeavesTheSharedIndexAlone) {
    DataDir dir;
    const QString file = dir.file(QStringLiteral("history.db"));
    const QString index = file + QStringLiteral("-shm");
    const auto countElsewhere = [&file] {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"),
                    {file, QStringLiteral("SELECT COUNT(*) FROM r_s_s_history_item_table")});
        EXPECT_TRUE(shell.waitForFinished(10'000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        return shell.readAllStandardOutput().trimmed().toInt();
    };

    {
        HistoryRepository earlierRun(file);
        run(earlierRun.getRowCount());
    }
    HistoryRepository repository(file);
    run(repository.saveHistoryItem(sampleRow(QStringLiteral("a"))));
    ASSERT_TRUE(QFileInfo::exists(index));
    EXPECT_TRUE(indexMarkedInUse(index)) << "the client's lock on the shared index was dropped";
    EXPECT_EQ(countElsewhere(), 1);

    run(repository.saveHistoryItem(sampleRow(QStringLiteral("b"))));
    EXPECT_EQ(run(repository.getRowCount()), 2);
    EXPECT_EQ(countElsewhere(), 2);
}

// Statements run on one worker thread, in the order sent, and their results come
// back in that order.
TEST(HistoryDatabase, StatementsRunOnOneWorkerInOrder) {
    DataDir dir;
    auto connection = KexDatabase::openConnection(dir.file(QStringLiteral("history.db")));

    constexpr int kJobs = 100;
    std::vector<int> ran;      // touched by the worker only, read after all replies
    std::vector<int> answered; // on this thread
    std::set<QThread*> threads;
    auto one = [&](int i) -> QCoro::Task<> {
        auto job = connection->run<QThread*>([&ran, i](QSqlDatabase& db) {
            sqlExec(db, QStringLiteral("SELECT 1"));
            ran.push_back(i);
            return QThread::currentThread();
        });
        QThread* thread = co_await job;
        threads.insert(thread);
        answered.push_back(i);
    };
    std::vector<QCoro::Task<>> pending;
    for (int i = 0; i < kJobs; ++i)
        pending.push_back(one(i));
    run([&]() -> QCoro::Task<> {
        for (auto& task : pending)
            co_await task;
    }());

    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(answered, expected);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), QThread::currentThread());
}

} // namespace
} // namespace vestrel::test
