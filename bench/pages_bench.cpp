// Cost of the tray pages: the History page opened on a full history (51 rows)
// until it is painted, and one rebuild of the About page when one of its
// sources changes (the end of a feed pull, at up to a few hundred a second).

#include "app_services.h"
#include "components/history_table.h"
#include "managers/config_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "network/proxy_manager.h"
#include "pages/about_page.h"
#include "pages/history_page.h"
#include "repository/history_repository.h"
#include "service_registry.h"
#include "view_models/notification_view_model.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <time.h>

namespace {

using namespace vestrel;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

RSSHistoryItemTableCompanion row(qint64 n) {
    RSSHistoryItemTableCompanion r;
    r.rssUrl = QStringLiteral("https://feeds.example.test/channel-7.xml");
    r.rssPubDate = Instant::nowUtc();
    r.rssGuid = QStringLiteral("urn:uuid:%1").arg(n);
    r.rssTitle = QStringLiteral("Severe weather warning for the northern district, item %1").arg(n);
    r.rssLink = QStringLiteral("https://alerts.example.test/items/%1").arg(n);
    r.retrievedDate = Instant::nowUtc();
    r.action = QStringLiteral("displayed");
    r.channel = qint64(7);
    r.timezone = QStringLiteral("UTC");
    return r;
}

// The services the pages look up, as the application root registers them;
// each is created when a page first looks it up.
void addPageServices(ServiceRegistry& services) {
    registerAppServices(services,
                        {.creation = ServiceRegistry::Creation::Lazy, .updateFramework = nullptr});
}

// Push of "/history" (what the tray menu entry does) until the rows are on
// screen: the load on the database worker, the table built, the window painted.
void BM_HistoryPageOpenedWith51Rows(benchmark::State& state) {
    for (qint64 n = 0; n < 51; ++n)
        QCoro::waitFor(HistoryRepository::instance().saveHistoryItem(row(n)));

    ServiceRegistry services;
    addPageServices(services);
    QWidget window;
    window.resize(1050, 800);
    Navigator* navigator = Navigator::install(&window, services, Routes::getRoutes());
    navigator->setHome(new QWidget());
    window.show();
    QApplication::processEvents();

    double uiCpu = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuSeconds();
        auto* page = static_cast<History*>(navigator->push(QString::fromLatin1(Routes::kHistory)));
        while (page->isLoading)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        window.repaint();
        uiCpu += threadCpuSeconds() - cpuBefore;
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        if (!page->table() || page->table()->source().rowCount() != 51)
            state.SkipWithError("the page does not show the 51 rows");

        navigator->pop();
        QApplication::processEvents();
    }
    state.counters["ui_thread_cpu_ms"] =
        benchmark::Counter(uiCpu * 1e3 / double(state.iterations()));
}

// One notification of a source of the About page: a pull that ended, with
// the outcome alternating so that text and colour change every time. With
// `paint`, the repaint that follows at the next turn of the event loop too.
void aboutRebuildPerPullOutcome(benchmark::State& state, bool paint) {
    ServiceRegistry services;
    addPageServices(services);
    QWidget window;
    window.resize(800, 660);
    auto* page = new About(services, &window);
    page->resize(window.size());
    window.show();
    QApplication::processEvents();

    NotificationViewModel& viewModel = services.get<NotificationViewModel>();
    bool succeeded = false;
    for (auto _ : state) {
        succeeded = !succeeded;
        viewModel.lastRssPullTime = Instant::nowLocal();
        viewModel.lastRssPullSucceeded = succeeded;
        emit viewModel.pullOutcomeChanged();
        if (paint)
            QApplication::processEvents();
    }
}

void BM_AboutRebuildPerPullOutcome(benchmark::State& state) {
    aboutRebuildPerPullOutcome(state, false);
}

void BM_AboutRebuildAndPaintPerPullOutcome(benchmark::State& state) {
    aboutRebuildPerPullOutcome(state, true);
}

} // namespace

BENCHMARK(BM_HistoryPageOpenedWith51Rows)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AboutRebuildPerPullOutcome)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AboutRebuildAndPaintPerPullOutcome)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The history database lives in a folder of its own for the run.
    QTemporaryDir data;
    qputenv("VESTREL_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
