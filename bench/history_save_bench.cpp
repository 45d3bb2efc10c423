// Cost of saving one history row on a table at its steady size of 51 rows: the
// whole save as the caller sees it (three statements on the database worker),
// and the part of it spent on the calling (UI) thread.

#include "repository/history_repository.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// User and kernel CPU time of the calling thread, to tell our own work from the
// cost of the cross-thread wake-ups.
struct UserAndKernel {
    double user = 0;
    double kernel = 0;
};

UserAndKernel threadUsage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

vestrel::RSSHistoryItemTableCompanion row(qint64 n) {
    vestrel::RSSHistoryItemTableCompanion r;
    r.rssUrl = QStringLiteral("https://feeds.example.test/channel-7.xml");
    r.rssPubDate = vestrel::Instant::nowUtc();
    r.rssGuid = QStringLiteral("urn:uuid:%1").arg(n);
    r.rssTitle = QStringLiteral("Severe weather warning for the northern district, item %1").arg(n);
    r.rssLink = QStringLiteral("https://alerts.example.test/items/%1").arg(n);
    r.retrievedDate = vestrel::Instant::nowUtc();
    r.action = QStringLiteral("displayed");
    r.channel = qint64(7);
    r.desktopUuid = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232");
    r.localIpAddress = QStringLiteral("192.168.1.23");
    r.hostname = QStringLiteral("desk-12");
    r.timezone = QStringLiteral("UTC");
    r.userName = QStringLiteral("operator");
    return r;
}

void BM_SaveHistoryItemOn51Rows(benchmark::State& state) {
    QTemporaryDir dir;
    vestrel::HistoryRepository repository(dir.filePath(QStringLiteral("history.db")));
    for (qint64 n = 0; n < 51; ++n)
        QCoro::waitFor(repository.saveHistoryItem(row(n)));

    qint64 next = 51;
    double callerCpu = 0;
    const UserAndKernel usageBefore = threadUsage();
    // One event loop for the whole run, as in the client: only the saves are timed.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        for (auto _ : state) {
            const auto item = row(next++);
            const double before = threadCpuSeconds();
            // Waiting blocks in the event loop and costs no CPU time on this thread.
            auto save = repository.saveHistoryItem(item);
            benchmark::DoNotOptimize(co_await save);
            callerCpu += threadCpuSeconds() - before;
        }
    }());

    const UserAndKernel usageAfter = threadUsage();

    if (QCoro::waitFor(repository.getRowCount()) != 51)
        state.SkipWithError("the table did not stay at 51 rows");
    state.counters["caller_thread_cpu_us"] =
        benchmark::Counter(callerCpu * 1e6, benchmark::Counter::kAvgIterations);
    // Over the whole loop (row preparation included), split by rusage.
    state.counters["caller_user_us"] = benchmark::Counter(
        (usageAfter.user - usageBefore.user) * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["caller_kernel_us"] = benchmark::Counter(
        (usageAfter.kernel - usageBefore.kernel) * 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_SaveHistoryItemOn51Rows)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
