// The memory an update download costs: a 100 MB package downloaded, checked
// and handed to the (stubbed) opener against the loopback demo backend, served
// with Content-Length, without it, with 100 MB more than the appcast states,
// and without end; checked: 0 ends the install at the check before the
// signature (the download alone), 1 checks the signature too, over the file
// read back in pieces. Counters: the resident memory before the install (heap
// trimmed), the peak during it (VmHWM, reset before each run) and the
// difference; the label is the outcome.
//
// BM_PackageCheck is the check alone, of a 100 MB package already on disk,
// as the updater starts it: the same memory counters, plus the longest the
// event loop went without turning meanwhile (a 5 ms timer's largest gap) and
// how long the check took. Run from the build tree: bin/update_download_bench
#include "bench_support.h"
#include "network/api_client.h"
#include "update_signing.h"
#include "updates/appcast.h"
#include "updates/appcast_updater.h"
#include "updates/package_check.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace vestrel;

namespace {

constexpr qint64 kPackageBytes = qint64(100) << 20;

// The counters of a run's memory: before it, its peak and the difference.
void setGrowthCounters(benchmark::State& state, const bench::MemoryPeak& memory) {
    state.counters["idle_rss_kib"] = static_cast<double>(memory.idleKib);
    state.counters["peak_rss_kib"] = static_cast<double>(memory.peakKib);
    state.counters["growth_kib"] = static_cast<double>(memory.peakKib - memory.idleKib);
}

QCoro::Task<> fetchItem(QString url, AppcastItem& item) {
    const HttpOutcome outcome = co_await ApiClient::instance().getFeed(url);
    if (!outcome.response)
        throw std::runtime_error("no appcast");
    const auto offer = newestOffer(parseAppcast(outcome.response->raw, QUrl(url)), "2.3.1");
    if (!offer)
        throw std::runtime_error("nothing offered");
    item = *offer;
}

// An admin request to the demo backend; throws unless it was taken.
QCoro::Task<> adminPost(QString url, QByteArray body) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(ApiClient::instance().manager().post(request, body));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("admin request failed");
}

enum Serving { WithLength, Chunked, LongerThanStated, WithoutEnd };

void BM_UpdateDownload(benchmark::State& state) {
    const auto serving = static_cast<Serving>(state.range(0));
    // Without the key the check ends before the signature: the download alone.
    const bool checked = state.range(1) != 0;
    QTemporaryDir data;
    const test::UpdateKeys keys;
    QProcess backend;
    const QString port = bench::startDemoBackend(
        backend, {QStringLiteral("--update-key"), keys.privateKeyFile(),
                  QStringLiteral("--update-version"), QStringLiteral("9.0.0")});
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const auto admin = [&base](const QString& path, const QByteArray& body) {
        bench::runTask(adminPost(base + path, body));
    };

    AppcastUpdater::Environment env = bench::updaterEnvironment(data);
    env.publicKeyPem = [pem = checked ? keys.publicKeyPem() : QByteArray()] {
        return pem;
    };
    env.open = [](const QString&) {
        return true;
    };
    AppcastUpdater updater(env);

    try {
        const QByteArray options[] = {
            R"({"version": "9.0.0", "size": 104857600})",
            R"({"version": "9.0.0", "size": 104857600, "chunked": true})",
            R"({"version": "9.0.0", "size": 104857600, "chunked": true, "extra_bytes": 104857600})",
            R"({"version": "9.0.0", "size": 104857600})",
        };
        admin(QStringLiteral("/_admin/update"), options[serving]);
        if (serving == WithoutEnd)
            admin(QStringLiteral("/_admin/fault"),
                  R"({"path_prefix": "/app_update/packages/", "drip_bytes": 1048576,
                      "drip_ms": 0, "count": -1})");
        AppcastItem item;
        bench::runTask(fetchItem(base + QStringLiteral("/app_update/appcast.xml"), item));
        if (item.packageLength < kPackageBytes)
            throw std::runtime_error("the package is smaller than expected");
        QString outcome;
        bench::MemoryPeak memory;
        for (auto _ : state) {
            memory = bench::measureMemoryPeak([&] {
                bench::runTask([](AppcastUpdater& u, AppcastItem i, QString& out) -> QCoro::Task<> {
                    out = (co_await u.install(std::move(i))).value_or(QStringLiteral("opened"));
                }(updater, item, outcome));
            });
        }
        setGrowthCounters(state, memory);
        state.SetLabel(outcome.left(60).toStdString());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    backend.terminate();
    backend.waitForFinished();
}

void BM_PackageCheck(benchmark::State& state) {
    QTemporaryDir data;
    const QString package = data.filePath(QStringLiteral("package.bin"));
    try {
        const test::UpdateKeys keys;
        {
            // Written a megabyte at a time, so the benchmark never holds it.
            QFile file(package);
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the package");
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qint64 written = 0; written < kPackageBytes; written += piece.size()) {
                std::fill(piece.begin(), piece.end(), static_cast<char>(written >> 20));
                if (file.write(piece) != piece.size())
                    throw std::runtime_error("cannot write the package");
            }
        }
        const QByteArray signature = keys.signFile(package);
        const QByteArray pem = keys.publicKeyPem();

        QString outcome;
        bench::MemoryPeak memory;
        qint64 longestGap = 0;
        qint64 took = 0;
        for (auto _ : state) {
            QElapsedTimer sinceTick;
            QTimer ticks;
            QObject::connect(&ticks, &QTimer::timeout, [&sinceTick, &longestGap] {
                longestGap = std::max(longestGap, sinceTick.restart());
            });
            ticks.start(5);
            sinceTick.start();
            QElapsedTimer clock;
            clock.start();
            memory = bench::measureMemoryPeak([&] {
                bench::runTask([](QString path, QByteArray sig, QByteArray key,
                                  QString& out) -> QCoro::Task<> {
                    QCoro::Task<std::optional<QString>> checking = checkPackageInBackground(
                        [path] { return std::make_unique<QFile>(path); }, kPackageBytes, sig, key);
                    out = (co_await std::move(checking)).value_or(QStringLiteral("accepted"));
                }(package, signature, pem, outcome));
            });
            took = clock.elapsed();
            ticks.stop();
        }
        setGrowthCounters(state, memory);
        state.counters["longest_ui_gap_ms"] = static_cast<double>(longestGap);
        state.counters["check_ms"] = static_cast<double>(took);
        state.SetLabel(outcome.left(60).toStdString());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

BENCHMARK(BM_PackageCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_UpdateDownload)
    ->ArgNames({"serving", "checked"})
    ->Args({WithLength, 0})
    ->Args({WithLength, 1})
    ->Args({Chunked, 0})
    ->Args({Chunked, 1})
    ->Args({LongerThanStated, 1})
    ->Args({WithoutEnd, 1})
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
