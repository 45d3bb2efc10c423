#pragma once

#include <QCoroTask>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class QObject;
class QThread;

namespace vestrel {

// A failed open or a failed statement.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// A statement or open that failed because SQLite found the file damaged or not
// a database at all.
class SqlDamage : public SqlError {
public:
    using SqlError::SqlError;
};

// SQLite's verdict, in `error`, that the file is damaged or not a database.
bool isDamage(const QSqlError& error);

// Statement helpers for code running on the database worker. Both throw SqlError
// (SqlDamage when the file is damaged).
QSqlQuery sqlPrepare(QSqlDatabase& db, const QString& statement);
void sqlExec(QSqlQuery& query);
void sqlExec(QSqlDatabase& db, const QString& statement);

namespace detail {

template <typename T> struct SqlReply {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> value; // written by the worker, read after `done`
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;
};

template <typename T> struct SqlReplyAwaiter {
    std::shared_ptr<SqlReply<T>> reply;
    bool await_ready() const noexcept { return reply->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { reply->waiter = waiter; }
    void await_resume() const noexcept {}
};

} // namespace detail

// One SQLite connection served by its own worker thread. Every statement runs on
// that thread, one after another in the order in which they were sent; the
// calling thread only posts jobs and resumes when their results are posted back,
// so results arrive in the same order.
//
// Nothing happens until the first job: then the worker thread starts, the path is
// asked for (on the calling thread) and the opener runs on the worker before any
// job. An open that fails is final: that job and every later one fail with the
// open's error.
//
// The worker is stopped and joined by close(), by the destructor, or, for a
// connection that is never destroyed (a process-wide singleton), when the
// QCoreApplication is destroyed.
class SqlConnection {
public:
    // Queues a function for the calling thread; usable from the opener.
    using PostBack = std::function<void(std::function<void()>)>;
    using PathProvider = std::function<QString()>;
    // Runs on the worker: opens `db` on `path` and prepares the schema; throws to fail.
    using Opener =
        std::function<void(const QString& path, QSqlDatabase& db, const PostBack& postBack)>;

    SqlConnection(PathProvider path, Opener opener);
    ~SqlConnection();

    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Runs `job` on the worker against the open database and yields its result,
    // or throws what it threw (or the open's error).
    template <typename T> QCoro::Task<T> run(std::function<T(QSqlDatabase&)> job) {
        auto reply = std::make_shared<detail::SqlReply<T>>();
        post(
            [job = std::move(job), reply](QSqlDatabase& db) {
                if constexpr (std::is_void_v<T>) {
                    job(db);
                    reply->value.emplace(true);
                } else {
                    reply->value.emplace(job(db));
                }
            },
            [reply](std::exception_ptr error) {
                reply->error = std::move(error);
                reply->done = true;
                if (reply->waiter)
                    std::exchange(reply->waiter, {}).resume();
            });
        // A named awaiter (coroutine rules: utils/async.h).
        detail::SqlReplyAwaiter<T> awaiter{reply};
        co_await awaiter;
        if (reply->error)
            std::rethrow_exception(reply->error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*reply->value);
    }

    // Runs `work` on the worker without anyone waiting for it; `done` then runs
    // on the calling thread with the error, if any (at once when the connection
    // is already closed). If the connection closes before the result is back,
    // `done` is dropped without running, and nothing is left behind: a write
    // whose sender may go away goes through here rather than through run(),
    // whose waiting coroutine could then never finish.
    void post(std::function<void(QSqlDatabase&)> work,
              std::function<void(std::exception_ptr)> done);

    // Lets the queued jobs finish, closes the database and joins the worker.
    // Jobs sent afterwards fail. Results not yet delivered are dropped, so a
    // coroutine still waiting in run() is never resumed: its owner is going away.
    void close();

    // Results of jobs sent from this thread, over all open connections, that
    // have not reached their callers yet. Zero once every sent job has been
    // answered; a test waits for it before the process exits.
    static int repliesOutstanding();

private:
    struct Worker;

    void start();
    static void closeAll();

    PathProvider m_path;
    Opener m_opener;
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<QThread> m_thread;
    QObject* m_workerContext = nullptr; // lives on the worker thread
    QObject* m_replyContext = nullptr;  // lives on the calling thread
    int m_outstanding = 0;              // results sent for, not yet delivered
    bool m_closed = false;
};

} // namespace vestrel
