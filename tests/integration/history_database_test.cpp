#include "history_test_support.h"
#include "support/test_env.h"

#include "database/db/kex_database.h"
#include "repository/history_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <set>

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

// A file this client cannot use is refused by every operation, and left as it was.
TEST(HistoryDatabase, UnusableFileFailsEveryOperationAndStaysUntouched) {
    struct Case {
        const char* name;
        std::function<void(const QString& file)> prepare;
        const char* error;
    };
    const Case cases[] = {
        {"newer schema version",
         [](const QString& file) {
             RawDb raw(file);
             raw.exec(QStringLiteral("CREATE TABLE r_s_s_history_item_table (id INTEGER)"));
             raw.exec(QStringLiteral("PRAGMA user_version = 7"));
         },
         "history.db has schema version 7, expected 1"},
        {"random bytes",
         [](const QString& file) {
             QRandomGenerator random(42);
             QByteArray bytes(8192, '\0');
             for (char& b : bytes)
                 b = char(random.bounded(256));
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(bytes);
         },
         "not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir dir;
        const QString file = dir.file(QStringLiteral("history.db"));
        c.prepare(file);
        const QByteArray before = dir.read(QStringLiteral("history.db"));
        ASSERT_FALSE(before.isEmpty());
        {
            HistoryRepository repository(file);
            const QStringList failures = {
                run(failureOf(repository.getRowCount())),
                run(failureOf(repository.saveHistoryItem(sampleRow(QStringLiteral("a"))))),
                run(failureOf(repository.getHistoryItems())),
                run(failureOf(repository.removeOldestEntry())),
                run(failureOf(repository.deleteAllHistory())),
            };
            for (const QString& failure : failures) {
                EXPECT_TRUE(failure.contains(QLatin1String(c.error))) << failure.toStdString();
                EXPECT_EQ(failure, failures.front());
            }
        }
        EXPECT_EQ(dir.read(QStringLiteral("history.db")), before);
        EXPECT_FALSE(dir.exists(QStringLiteral("history.db-journal")));
    }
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
