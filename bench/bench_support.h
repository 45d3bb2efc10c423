#pragma once

// Pieces the benchmarks share: a task run to its end on the event loop, the
// demo backend started beside the benchmark binary, and an update checker's
// surroundings.

#include "updates/appcast_updater.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace vestrel::bench {

// Runs the event loop until `task` has finished; throws when it failed.
inline void runTask(QCoro::Task<> task) {
    bool done = false;
    bool failed = false;
    [](QCoro::Task<> inner, bool& finished, bool& error) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            error = true;
        }
        finished = true;
    }(std::move(task), done, failed);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failed)
        throw std::runtime_error("the task failed");
}

// Starts the demo backend on a free loopback port, with `options` besides;
// gives the port.
inline QString startDemoBackend(QProcess& backend, const QStringList& options = {}) {
    backend.start(QCoreApplication::applicationDirPath() + "/vestrel-demo-backend",
                  QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    if (!backend.waitForStarted() || !backend.waitForReadyRead(10000))
        throw std::runtime_error("demo backend did not start");
    const QByteArray line = backend.readLine().trimmed();
    return QString::fromLatin1(line.mid(QByteArray("listening on ").size()));
}

// An update checker's surroundings for a benchmark: version 2.3.1, no key,
// nothing opened, no alert showing, its files in `data`.
inline AppcastUpdater::Environment updaterEnvironment(const QTemporaryDir& data) {
    AppcastUpdater::Environment env;
    env.currentVersion = QStringLiteral("2.3.1");
    env.publicKeyPem = [] {
        return QByteArray();
    };
    env.open = [](const QString&) {
        return false;
    };
    env.alertShowing = [] {
        return false;
    };
    env.downloadRoot = data.path();
    env.skippedVersionFile = data.filePath(QStringLiteral("skipped.txt"));
    return env;
}

} // namespace vestrel::bench
