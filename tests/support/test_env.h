#pragma once

#include "utils/logging/logging_facility.h"

#include <QByteArray>
#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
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

// Runs the event loop until the task finishes.
template <typename T> T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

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
