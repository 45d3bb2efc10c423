#pragma once

#include "utils/logging/logging_facility.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>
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

// Runs the event loop until the task finishes; rethrows what the task threw.
template <typename T> T run(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> inner, std::optional<T>& out, std::exception_ptr& err,
       bool& finished) -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(inner));
        } catch (...) {
            err = std::current_exception();
        }
        finished = true;
    }(std::move(task), result, error, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void run(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<> inner, std::exception_ptr& err, bool& finished) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            err = std::current_exception();
        }
        finished = true;
    }(std::move(task), error, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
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

    // Admin requests (blocking, test side only).
    QByteArray get(const QString& path) const;
    QByteArray send(const QByteArray& method, const QString& path, const QByteArray& body) const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_zone = QStringLiteral("demo");
    QString m_token = QStringLiteral("demo-token");
    bool m_tls = false;
};

} // namespace vestrel::test
