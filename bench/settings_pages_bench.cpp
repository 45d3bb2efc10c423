// Cost of the Settings page and the configuration viewer: the Settings page
// pushed until painted; the viewer on a configuration of 200 channels (about
// 4,400 tree lines) pushed until painted; one collapse or expansion of a node
// with the repaint that follows; and resident memory over 100 openings and
// closings of both pages.

#include "app_services.h"
#include "components/json_viewer.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/timer_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "pages/settings_page.h"
#include "service_registry.h"
#include "utils/idle_memory.h"
#include "view_models/notification_view_model.h"
#include "views/configuration_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace vestrel;

void addPageServices(ServiceRegistry& services) {
    registerAppServices(services,
                        {.creation = ServiceRegistry::Creation::Lazy, .updateFramework = nullptr});
    // Created before anything is measured.
    services.get<ConnectivityManager>();
    services.get<TimerManager>();
}

ConfigModel configWithChannels(int count) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (int id = 1; id <= count; ++id) {
        channels.push_back(
            {{"id", id},
             {"channel_name", "Channel " + std::to_string(id)},
             {"rss_url", "https://feeds.example.test/" + std::to_string(id) + ".xml"},
             {"rss_pull_interval", 60},
             {"notification_window_config",
              {{"audio", id % 3 == 0 ? nlohmann::ordered_json() : "chime"},
               {"title", "Alerts of channel " + std::to_string(id)},
               {"full_screen", false},
               {"window_width", 800},
               {"window_height", 540},
               {"auto_close", true},
               {"auto_close_interval", 60},
               {"countdown", true},
               {"can_user_close", true},
               {"window_position", "bottom_right"},
               {"marquee", false},
               {"dynamic_window_width", nullptr},
               {"dynamic_window_height", nullptr}}}});
    }
    return ConfigModel::fromJson(
        {{"zone_name", "Bench zone"},
         {"zone_code", "bench"},
         {"config_url", "https://backend.example.test/bench/config/"},
         {"config_retrieval_interval", 3600},
         {"timezone", "UTC"},
         {"customer",
          {{"active", true}, {"customer_code", "BENCH"}, {"customer_name", "Bench Customer"}}},
         {"channels", channels},
         {"hide_quit", false}});
}

struct Window {
    Window()
        : navigator(Navigator::install(&widget, services, Routes::getRoutes())) {
        addPageServices(services);
        navigator->setHome(new QWidget());
        widget.resize(800, 680);
        widget.show();
        QApplication::processEvents();
    }
    ServiceRegistry services;
    QWidget widget;
    Navigator* navigator;
};

// Push of "/settings" (what the tray menu entry does) until the page is painted.
void BM_SettingsPageOpened(benchmark::State& state) {
    ConnectivityManager::instance()._parseContent(
        QStringLiteral("server_url: https://backend.example.test\nzone: bench\n"
                       "token: abcd-efgh-ijkl-mnop\nreadonly: false\n"));
    ConfigManager::instance().config = configWithChannels(2);
    Window window;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        window.navigator->push(QString::fromLatin1(Routes::kSettings));
        QApplication::processEvents();
        window.widget.repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        window.navigator->pop();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Push of "/configuration" on 200 channels until the tree is painted.
void BM_ViewerOpenedOn200Channels(benchmark::State& state) {
    ConfigManager::instance().config = configWithChannels(200);
    Window window;
    window.widget.resize(780, 800);
    int lines = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto* page = static_cast<ConfigurationWindow*>(
            window.navigator->push(QString::fromLatin1(Routes::kConfiguration)));
        QApplication::processEvents();
        window.widget.repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        lines = static_cast<int>(page->viewer()->lines().size());
        window.navigator->pop();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["tree_lines"] = lines;
}

// One click's worth of work on a node of the 200-channel tree, with the
// repaint: argument 0 flips a channel in the middle, 1 the root (the largest
// expansion there is).
void BM_ViewerFlipNode(benchmark::State& state) {
    ConfigManager::instance().config = configWithChannels(200);
    Window window;
    window.widget.resize(780, 800);
    auto* page = static_cast<ConfigurationWindow*>(
        window.navigator->push(QString::fromLatin1(Routes::kConfiguration)));
    QApplication::processEvents();
    JsonViewer* viewer = page->viewer();
    int line = 0;
    if (state.range(0) == 0) {
        const QStringList texts = viewer->lineTexts();
        line = static_cast<int>(texts.indexOf(QStringLiteral("  \"channels\": [")));
        for (int n = 0; n < 100; ++n)
            line = static_cast<int>(texts.indexOf(QStringLiteral("    {"), line + 1));
    }
    // Scroll the node into view, as a user clicking it would have.
    viewer->verticalScrollBar()->setValue(
        static_cast<int>(line * JsonViewer::kFontPixelSize * JsonViewer::kLineHeight));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!viewer->toggleLine(line))
            state.SkipWithError("not a header line");
        viewer->viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
    }
}

long residentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Settings, then the viewer on 200 channels, then back, 100 times: resident
// memory after the last round against after the first, as it is and once the
// allocator has given its free memory back to the system.
void BM_OpenAndClose100Times(benchmark::State& state) {
    ConfigManager::instance().config = configWithChannels(200);
    Window window;
    auto round = [&window] {
        window.navigator->push(QString::fromLatin1(Routes::kSettings));
        QApplication::processEvents();
        window.widget.repaint();
        window.navigator->push(QString::fromLatin1(Routes::kConfiguration));
        QApplication::processEvents();
        window.widget.repaint();
        window.navigator->pop();
        window.navigator->pop();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (auto _ : state) {
        round();
        const long first = residentKb();
        const std::size_t firstHeap = mallinfo2().uordblks;
        releaseFreeHeapMemory();
        const long firstTrimmed = residentKb();
        for (int i = 1; i < 100; ++i)
            round();
        const long last = residentKb();
        const std::size_t lastHeap = mallinfo2().uordblks;
        releaseFreeHeapMemory();
        const long lastTrimmed = residentKb();
        state.counters["rss_after_first_kb"] = double(first);
        state.counters["rss_after_100_kb"] = double(last);
        state.counters["growth_percent"] = 100.0 * double(last - first) / double(first);
        state.counters["trimmed_growth_percent"] =
            100.0 * double(lastTrimmed - firstTrimmed) / double(firstTrimmed);
        // Heap memory still in use: grows by what each round leaves behind.
        state.counters["heap_in_use_growth_kb"] = (double(lastHeap) - double(firstHeap)) / 1024;
    }
}

} // namespace

BENCHMARK(BM_SettingsPageOpened)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ViewerOpenedOn200Channels)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ViewerFlipNode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenAndClose100Times)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("VESTREL_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
