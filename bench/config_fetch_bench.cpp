// Configuration fetch from the loopback demo backend, from the call to the
// stored config.json. Run from the build tree: bin/config_fetch_bench
#include "bench_support.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

using namespace vestrel;

namespace {

void BM_ConfigFetchToDisk(benchmark::State& state) {
    QTemporaryDir data;
    qputenv("VESTREL_DATA_DIR", data.path().toUtf8());

    QProcess backend;
    const QString port = bench::startDemoBackend(backend);

    const QString text =
        QStringLiteral("server_url: http://127.0.0.1:%1\nzone: demo\ntoken: demo-token\n")
            .arg(port);
    QFile server(data.filePath("server.txt"));
    server.open(QIODevice::WriteOnly);
    server.write(text.toUtf8());
    server.close();
    ConnectivityManager::instance()._parseContent(text);
    bench::runTask(DeviceDataManager::instance().getDeviceSpecificData());

    ConfigManager& manager = ConfigManager::instance();
    for (auto _ : state) {
        bench::runTask(manager.getNewConfigsFromServer(true));
        if (!manager.lastRetrievalSucceeded)
            state.SkipWithError("configuration fetch failed");
    }
    if (manager.configRetrievalTimer)
        manager.configRetrievalTimer->stop();
    backend.terminate();
    backend.waitForFinished();
}

} // namespace

BENCHMARK(BM_ConfigFetchToDisk)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
