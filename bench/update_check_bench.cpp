// A background update check with nothing to offer, against the loopback demo
// backend: the time of one check, and the resident memory after the checks
// against the memory after the first one (heap trimmed both times). Run from
// the build tree: bin/update_check_bench
#include "bench_support.h"
#include "updates/appcast_updater.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

using namespace vestrel;

namespace {

void BM_BackgroundCheckNothingOffered(benchmark::State& state) {
    QTemporaryDir data;
    qputenv("VESTREL_DATA_DIR", data.path().toUtf8());
    QProcess backend;
    const QString port = bench::startDemoBackend(backend);

    AppcastUpdater updater(bench::updaterEnvironment(data));
    updater.setFeedUrl(QStringLiteral("http://127.0.0.1:%1/app_update/appcast.xml").arg(port));

    try {
        bench::runTask(updater.checkForUpdates(true));
        const double first = static_cast<double>(bench::trimmedRssKib());
        for (auto _ : state)
            bench::runTask(updater.checkForUpdates(true));
        const double last = static_cast<double>(bench::trimmedRssKib());
        state.counters["rss_after_first_kib"] = first;
        state.counters["rss_after_all_kib"] = last;
        state.counters["growth_pct"] = first > 0 ? (last - first) * 100 / first : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    backend.terminate();
    backend.waitForFinished();
}

} // namespace

BENCHMARK(BM_BackgroundCheckNothingOffered)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
