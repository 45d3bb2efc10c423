#pragma once

#include "utils/logging/logging_facility.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

namespace vestrel::test {

// A fresh data folder for one test, set as VESTREL_DATA_DIR.
class DataDir {
public:
    DataDir();
    ~DataDir();

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// How long run() waits for a task before it fails the test.
inline constexpr std::chrono::seconds kRunLimit{60};

// Fails the current test at `where`: the task it ran did not finish in time.
[[noreturn]] void failRunTimeout(std::chrono::milliseconds limit,
                                 const std::source_location& where);

// Wakes the event loop once the limit has passed.
struct RunWatchdog {
    explicit RunWatchdog(std::chrono::milliseconds limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { expired = true; });
        timer.start(limit);
    }
    QTimer timer;
    bool expired = false;
};

// Turns the event loop until `done` is set; fails the test once `limit` has
// passed.
inline void waitUntilDone(const bool& done, std::chrono::milliseconds limit,
                          const std::source_location& where) {
    RunWatchdog watchdog(limit);
    while (!done) {
        if (watchdog.expired)
            failRunTimeout(limit, where);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Runs the event loop until the task finishes; rethrows what the task threw.
// A task that has not finished within `limit` fails the test, naming the
// run() call that waited for it; the task may still finish later, so what it
// writes lives on the heap.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = kRunLimit,
      std::source_location where = std::source_location::current()) {
    struct Outcome {
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            out->result.emplace(co_await std::move(inner));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    waitUntilDone(outcome->done, limit, where);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

inline void run(QCoro::Task<> task, std::chrono::milliseconds limit = kRunLimit,
                std::source_location where = std::source_location::current()) {
    struct Outcome {
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    waitUntilDone(outcome->done, limit, where);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

// Permission bits of a file (0 when it cannot be examined).
unsigned fileMode(const QString& path);

// Records of the logging facility, filtered.
std::vector<LogRecord> records(LogLevel level);
std::vector<LogRecord> recordsContaining(const QString& text);

// The demo backend on a free loopback port.
class DemoBackend {
public:
    explicit DemoBackend(QStringList extraArgs = {});
    ~DemoBackend();

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString zone() const { return m_zone; }
    QString token() const { return m_token; }

    // How long an admin request may take before it fails the test.
    static constexpr std::chrono::seconds kAdminLimit{10};

    // Admin requests (blocking, test side only). An answer that does not come
    // within kAdminLimit, or whose status is not 2xx (a fault or configuration
    // the backend refused), fails the test at the calling line; the body is
    // returned either way.
    QByteArray get(const QString& path,
                   std::source_location where = std::source_location::current()) const;
    QByteArray send(const QByteArray& method, const QString& path, const QByteArray& body,
                    std::source_location where = std::source_location::current()) const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_zone = QStringLiteral("demo");
    QString m_token = QStringLiteral("demo-token");
    bool m_tls = false;
};

} // namespace vestrel::test
