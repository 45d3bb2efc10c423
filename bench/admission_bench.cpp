// Admission of one polled feed: 1,000 items offered to the notification queue
// as feed polling offers them (the whole feed at once), while 100,000 items have
// already been shown in this run. Timed from the offer until it has finished on
// the event loop. For comparison, the same 1,000 items offered one by one, each
// offer its own task.
//
// The 100,000 shown items get there the way they do in the client: each one is
// made the current item by a pass of the queue, which also fills the set of
// shown guids. That set is private, so there is no shorter way in. The history
// is kept out of the way: its database cannot be opened, so each record ends
// at once with an error (reported to the log, not to the console), and nothing
// is uploaded. While measuring, an alert is on screen
// (isDisplayingNotification), so admitted items only wait in the queue.

#include "managers/audio_player.h"
#include "managers/notification_queue.h"
#include "models/rss_item_model.h"
#include "utils/async.h"
#include "utils/instant.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using vestrel::NotificationQueue;
using vestrel::RssItemModel;

constexpr int kShown = 100'000;
constexpr int kOffered = 1'000;

class SilentAudioPlayer : public vestrel::AudioPlayer {
public:
    QCoro::Task<> setLoop(bool) override { co_return; }
    QCoro::Task<> play(QString) override { co_return; }
    QCoro::Task<> release() override { co_return; }
    bool isPlaying() const override { return false; }
};

const vestrel::Instant& now() {
    static const vestrel::Instant fixed =
        vestrel::Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(10, 15, 0), Qt::UTC));
    return fixed;
}

RssItemModel makeItem(const QString& guid) {
    RssItemModel item;
    item.channelId = 7;
    item.channelName = QStringLiteral("Operations");
    item.rssUrl = QStringLiteral("https://alerts.example/feeds/operations.xml");
    item.title = QStringLiteral("Maintenance window for the storage cluster");
    item.description = QStringLiteral("<p>Nodes are drained one at a time.</p>");
    item.link = QStringLiteral("https://alerts.example/items/") + guid;
    item.guid = guid;
    // Two minutes old: inside the admission window.
    item.pubDate = {now().time - std::chrono::minutes(2), true};
    item.retrievedDate = now();
    item.timezone = QStringLiteral("UTC");
    return item;
}

QString shownGuid(int n) {
    return QStringLiteral("urn:alert:shown:%1").arg(n);
}

void runUntil(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Ends the alert on screen, if any, the way the presenter does, and runs the
// pass that follows to its end on the event loop.
void endCurrentAndPass() {
    bool done = false;
    [](bool& finished) -> QCoro::Task<> {
        co_await NotificationQueue::instance().endCurrentNotification();
        finished = true;
    }(done);
    runUntil(done);
}

// Makes kShown items current one after another, through the queue's own passes.
// Gives the seconds it took, or a negative number when the queue did not end up
// with them all shown.
double fillShown() {
    NotificationQueue& queue = NotificationQueue::instance();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kShown; ++n)
        queue.queue.push_back(makeItem(shownGuid(n)));
    while (!queue.queue.empty())
        endCurrentAndPass();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (queue.displayedNotifications.size() != std::size_t(kShown))
        return -1;
    return seconds;
}

// Empties the queue the queue's own way: a pass that finds every waiting item
// older than a day drops it without a record.
void dropWaiting() {
    NotificationQueue& queue = NotificationQueue::instance();
    queue.nowUtc = [] {
        return vestrel::Instant{now().time + std::chrono::days(2), true};
    };
    endCurrentAndPass();
    queue.nowUtc = [] {
        return now();
    };
}

// Offers `items` the way feed polling does and runs the event loop until the
// offer has finished.
void offerFeed(std::vector<RssItemModel>& items) {
    bool done = false;
    vestrel::spawn([](std::vector<RssItemModel> inner, bool& finished) -> QCoro::Task<> {
        co_await NotificationQueue::instance().addNotifications(std::move(inner));
        finished = true;
    }(std::move(items), done));
    runUntil(done);
}

// Offers `items` one by one, each without waiting for the others, and runs the
// event loop until every offer has finished.
void offerOneByOne(std::vector<RssItemModel>& items) {
    int finished = 0;
    bool done = false;
    const int total = int(items.size());
    for (RssItemModel& offered : items) {
        vestrel::spawn([](RssItemModel inner, int& count, int all, bool& allDone) -> QCoro::Task<> {
            co_await NotificationQueue::instance().addNotification(std::move(inner));
            if (++count == all)
                allDone = true;
        }(std::move(offered), finished, total, done));
    }
    runUntil(done);
}

// Arg: how many of the 1,000 offered items were already shown (refused by the
// duplicate check); the others are new and join the queue.
void admit1000Against100kShown(benchmark::State& state, void (*offer)(std::vector<RssItemModel>&)) {
    NotificationQueue& queue = NotificationQueue::instance();
    const int alreadyShown = int(state.range(0));
    // New guids stay new across the library's repeated runs of this function.
    static int round = 0;
    std::vector<double> passMs;
    for (auto _ : state) {
        dropWaiting();
        queue.isDisplayingNotification = true;
        std::vector<RssItemModel> items;
        items.reserve(kOffered);
        for (int i = 0; i < kOffered; ++i) {
            items.push_back(makeItem(
                i < alreadyShown ? shownGuid((round * kOffered + i) % kShown)
                                 : QStringLiteral("urn:alert:new:%1:%2").arg(round).arg(i)));
        }
        ++round;

        const auto start = std::chrono::steady_clock::now();
        offer(items);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        passMs.push_back(took.count() * 1000);

        if (queue.queue.size() != std::size_t(kOffered - alreadyShown) ||
            !queue.isDisplayingNotification) {
            state.SkipWithError("the queue did not admit exactly the new items");
            break;
        }
    }
    dropWaiting();
    if (!passMs.empty()) {
        std::sort(passMs.begin(), passMs.end());
        state.counters["median_ms"] = passMs[passMs.size() / 2];
        state.counters["max_ms"] = passMs.back();
    }
    state.counters["shown"] = double(queue.displayedNotifications.size());
}

void BM_Admit1000Against100kShown(benchmark::State& state) {
    admit1000Against100kShown(state, offerFeed);
}
BENCHMARK(BM_Admit1000Against100kShown)
    ->Arg(0)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_Admit1000OneByOneAgainst100kShown(benchmark::State& state) {
    admit1000Against100kShown(state, offerOneByOne);
}
BENCHMARK(BM_Admit1000OneByOneAgainst100kShown)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // A data folder whose history database cannot be opened (history.db is a
    // folder), set before anything reads the data folder.
    QTemporaryDir data;
    if (!data.isValid() || !QDir(data.path()).mkdir(QStringLiteral("history.db"))) {
        std::fprintf(stderr, "cannot prepare a data folder\n");
        return 1;
    }
    qputenv("VESTREL_DATA_DIR", data.path().toLocal8Bit());

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    NotificationQueue& queue = NotificationQueue::instance();
    queue.setAudioPlayer(std::make_unique<SilentAudioPlayer>());
    queue.nowUtc = [] {
        return now();
    };
    const double fillSeconds = fillShown();
    if (fillSeconds < 0) {
        std::fprintf(stderr, "the queue did not show the %d items\n", kShown);
        return 1;
    }
    std::printf("%d items shown through the queue in %.1f s (set-up, not measured)\n", kShown,
                fillSeconds);
    std::fflush(stdout);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
