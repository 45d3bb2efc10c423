// The memory a large configuration costs: a configuration of about 7 MB
// (within the 8 MiB a download may bring) fetched from the loopback demo
// backend and stored in config.json, then read back from config.json as at a
// start. Two shapes: many channels, and a few channels with long texts.
// Counters: the body's size, the resident memory before (heap trimmed, after
// a fetch of the small default configuration has set up the proxy lookup and
// the network thread), the peak during the step (VmHWM, reset before it) and
// the growth as a multiple of the body. Each run's figures include what the
// earlier runs of the process left in the heap. Run from the build tree:
// bin/large_config_bench
#include "bench_support.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "network/api_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

using namespace vestrel;

namespace {

constexpr std::size_t kBodyBytes = 7'000'000;

QCoro::Task<> adminPut(QString url, QByteArray body) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(
        ApiClient::instance().manager().sendCustomRequest(request, "PUT", body));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("admin request failed");
}

enum Shape { ManyChannels, LongTexts };

// The configuration the demo backend serves, grown to about kBodyBytes.
std::string largeConfig(const QString& base, Shape shape) {
    using nlohmann::ordered_json;
    ordered_json config = {
        {"zone_name", "Demo zone"},
        {"zone_code", "demo"},
        {"config_url", (base + QStringLiteral("/demo/config/")).toStdString()},
        {"config_retrieval_interval", 3600},
        {"timezone", "UTC"},
        {"customer", {{"active", true}, {"customer_code", "DEMO"}, {"customer_name", "Demo"}}},
        {"channels", ordered_json::array()},
        {"hide_quit", false}};
    const auto channel = [&base](int id, const std::string& title) {
        return ordered_json{
            {"id", id},
            {"channel_name", "Channel " + std::to_string(id)},
            {"rss_url", (base + QStringLiteral("/feeds/%1.xml").arg(id)).toStdString()},
            {"rss_pull_interval", 3600},
            {"notification_window_config",
             {{"audio", "chime"},
              {"title", title},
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
              {"dynamic_window_height", nullptr}}}};
    };
    std::size_t size = config.dump().size();
    for (int id = 1; size < kBodyBytes; ++id) {
        const std::string title = shape == ManyChannels
                                      ? "Channel " + std::to_string(id)
                                      : std::string(kBodyBytes / 8, 'a' + id % 26);
        ordered_json next = channel(id, title);
        size += next.dump().size() + 1;
        config["channels"].push_back(std::move(next));
    }
    return config.dump();
}

void BM_LargeConfiguration(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const bool fromFile = state.range(1) != 0;
    QTemporaryDir data;
    qputenv("VESTREL_DATA_DIR", data.path().toUtf8());
    QProcess backend;
    const QString port = bench::startDemoBackend(backend);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString text =
        QStringLiteral("server_url: %1\nzone: demo\ntoken: demo-token\n").arg(base);
    QFile server(data.filePath(QStringLiteral("server.txt")));
    server.open(QIODevice::WriteOnly);
    server.write(text.toUtf8());
    server.close();
    ConnectivityManager::instance()._parseContent(text);

    ConfigManager& manager = ConfigManager::instance();
    try {
        bench::runTask(DeviceDataManager::instance().getDeviceSpecificData());
        // A first fetch of the small default configuration sets up what every
        // request uses (the proxy lookup and its libraries, the network
        // thread, the log) outside the figures.
        bench::runTask(manager.getNewConfigsFromServer(true));
        qint64 body = 0;
        {
            const std::string served = largeConfig(base, shape);
            body = static_cast<qint64>(served.size());
            bench::runTask(adminPut(base + QStringLiteral("/_admin/config"),
                                    QByteArray::fromStdString(served)));
        }
        // From the file: the large configuration fetched and stored first.
        if (fromFile)
            bench::runTask(manager.getNewConfigsFromServer(true));
        manager.config.reset();
        bench::MemoryPeak memory;
        for (auto _ : state) {
            // From the file: config.json is valid and no fetch follows.
            memory = bench::measureMemoryPeak(
                [&] { bench::runTask(manager.getNewConfigsFromServer(!fromFile)); });
        }
        if (!manager.config || manager.config->channels.empty())
            throw std::runtime_error("the configuration was not taken in");
        state.counters["body_kib"] = static_cast<double>(body) / 1024;
        state.counters["idle_rss_kib"] = static_cast<double>(memory.idleKib);
        state.counters["peak_rss_kib"] = static_cast<double>(memory.peakKib);
        state.counters["growth_x_body"] =
            static_cast<double>(memory.peakKib - memory.idleKib) * 1024 / static_cast<double>(body);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    if (manager.configRetrievalTimer)
        manager.configRetrievalTimer->stop();
    manager.config.reset();
    backend.terminate();
    backend.waitForFinished();
}

} // namespace

BENCHMARK(BM_LargeConfiguration)
    ->ArgNames({"shape", "from_file"})
    ->Args({ManyChannels, 0})
    ->Args({ManyChannels, 1})
    ->Args({LongTexts, 0})
    ->Args({LongTexts, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
