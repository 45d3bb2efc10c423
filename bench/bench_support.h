#pragma once

// Pieces the benchmarks share: a task run to its end on the event loop, the
// demo backend started beside the benchmark binary, an update checker's
// surroundings, and the resident memory a piece of work costs.

#include "updates/appcast_updater.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <malloc.h>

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

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when unread.
inline qint64 statusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Resident memory in KiB once freed heap memory went back to the system.
inline qint64 trimmedRssKib() {
    malloc_trim(0);
    return statusKib("VmRSS:");
}

struct MemoryPeak {
    qint64 idleKib = 0; // resident before the work, heap trimmed
    qint64 peakKib = 0; // the highest resident figure while it ran
};

// Runs `work` and gives the resident memory before it and its peak meanwhile
// (VmHWM, started again from the current figure first).
template <typename Work> MemoryPeak measureMemoryPeak(Work&& work) {
    MemoryPeak figures;
    figures.idleKib = trimmedRssKib();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    work();
    figures.peakKib = statusKib("VmHWM:");
    return figures;
}

} // namespace vestrel::bench
