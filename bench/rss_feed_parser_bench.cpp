// Reading a feed of 1,000 items (about 1 MB): a bare pugixml load of the bytes,
// parseRssFeed(), and the whole way into alert items with their dates, as feed
// polling does it. Each benchmark also reports the median time of one pass
// (median_ms), and the run ends with the ratio of the medians.
//
// `rss_feed_parser_bench --write-feed PATH` writes the same feed to PATH and
// exits (bench/feedparser_compare.sh reads it with another parser).

#include "feeds/alert_item.h"
#include "feeds/rss_feed_parser.h"
#include "models/rss_item_model.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFeedItems = 1000;

// A feed of `items` items of about 1 KB each: an HTML description in CDATA,
// entities in the title, and dates in the zone forms feeds use.
QByteArray makeFeed(int items) {
    static const char* const zones[] = {"+0000", "GMT", "-0500", "EST", "+05:30", "CET"};
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n"
                      "<channel>\n<title>Benchmark channel</title>\n"
                      "<link>https://alerts.example/</link>\n";
    const QByteArray paragraph = "<p>Maintenance window for the <b>storage cluster</b>: nodes "
                                 "are drained one at a time &amp; traffic moves to the standby "
                                 "site. Expect short delays.</p>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        feed += "<item>\n<title>Alert " + n + " &amp; follow-up &#8212; sector &lt;" + n +
                "&gt;</title>\n<description><![CDATA[";
        for (int p = 0; p < 5; ++p)
            feed += paragraph;
        feed += "]]></description>\n<link>https://alerts.example/items/" + n + "</link>\n" +
                "<guid isPermaLink=\"false\">urn:alert:" + n + "</guid>\n" +
                "<pubDate>Tue, 04 Mar 2025 " + QByteArray::number(10 + i % 10) + ":" +
                QByteArray::number(10 + i % 50) + ":00 " + zones[i % 6] + "</pubDate>\n</item>\n";
    }
    feed += "</channel>\n</rss>\n";
    return feed;
}

const QByteArray& feed1000() {
    static const QByteArray feed = makeFeed(kFeedItems);
    return feed;
}

// Median pass time (ms) of each benchmark of this run, by benchmark name.
std::map<std::string, double>& medians() {
    static std::map<std::string, double> table;
    return table;
}

// Times every pass of the loop on its own, to give a median next to the mean.
class PassTimes {
public:
    explicit PassTimes(std::string name)
        : m_name(std::move(name)) {}
    void start() { m_start = Clock::now(); }
    void stop() {
        m_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_start).count());
    }
    void report(benchmark::State& state) {
        if (m_ms.empty())
            return;
        std::sort(m_ms.begin(), m_ms.end());
        const std::size_t n = m_ms.size();
        const double median = n % 2 ? m_ms[n / 2] : (m_ms[n / 2 - 1] + m_ms[n / 2]) / 2;
        state.counters["median_ms"] = median;
        medians()[m_name] = median;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::string m_name;
    Clock::time_point m_start;
    std::vector<double> m_ms;
};

void setFeedCounters(benchmark::State& state, const QByteArray& feed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * feed.size());
    state.counters["feed_bytes"] = double(feed.size());
}

// The floor: pugixml building its tree from the same bytes, default options.
void BM_PugixmlLoad(benchmark::State& state) {
    const QByteArray& feed = feed1000();
    PassTimes times("BM_PugixmlLoad");
    for (auto _ : state) {
        times.start();
        pugi::xml_document document;
        const pugi::xml_parse_result result =
            document.load_buffer(feed.constData(), std::size_t(feed.size()));
        benchmark::DoNotOptimize(result.status);
        times.stop();
        if (!result) {
            state.SkipWithError("pugixml could not read the feed");
            break;
        }
    }
    times.report(state);
    setFeedCounters(state, feed);
}
BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond);

void BM_ParseRssFeed(benchmark::State& state) {
    const QByteArray& feed = feed1000();
    PassTimes times("BM_ParseRssFeed");
    for (auto _ : state) {
        times.start();
        vestrel::RssFeed parsed = vestrel::parseRssFeed(feed);
        benchmark::DoNotOptimize(parsed);
        times.stop();
    }
    times.report(state);
    setFeedCounters(state, feed);
}
BENCHMARK(BM_ParseRssFeed)->Unit(benchmark::kMillisecond);

// Bytes to the alert items the queue is offered, dates included.
void BM_FeedToAlertItems(benchmark::State& state) {
    const QByteArray& feed = feed1000();
    const QString channelName = QStringLiteral("Benchmark channel");
    const QString url = QStringLiteral("https://alerts.example/feed.xml");
    PassTimes times("BM_FeedToAlertItems");
    std::size_t count = 0;
    for (auto _ : state) {
        times.start();
        const vestrel::RssFeed parsed = vestrel::parseRssFeed(feed);
        std::vector<vestrel::RssItemModel> items;
        items.reserve(parsed.items.size());
        for (const vestrel::RssFeedItem& feedItem : parsed.items)
            items.push_back(vestrel::toAlertItem(feedItem, 7, channelName, url));
        benchmark::DoNotOptimize(items.data());
        times.stop();
        count = items.size();
    }
    if (count != std::size_t(kFeedItems))
        state.SkipWithError("the feed did not give every item");
    times.report(state);
    setFeedCounters(state, feed);
    state.counters["items"] = double(count);
}
BENCHMARK(BM_FeedToAlertItems)->Unit(benchmark::kMillisecond);

void BM_ParsePubDate(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vestrel::parsePubDate(u"Tue, 04 Mar 2025 09:15:00 NZDT"));
}
BENCHMARK(BM_ParsePubDate);

void printRatio(const char* name, const char* baseline) {
    const auto& table = medians();
    const auto a = table.find(name);
    const auto b = table.find(baseline);
    if (a == table.end() || b == table.end() || b->second <= 0)
        return;
    std::printf("%s / %s (medians): %.3f ms / %.3f ms = %.2fx\n", name, baseline, a->second,
                b->second, a->second / b->second);
}

int writeFeed(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(feed1000()) != feed1000().size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-feed") == 0)
        return writeFeed(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    printRatio("BM_FeedToAlertItems", "BM_PugixmlLoad");
    printRatio("BM_ParseRssFeed", "BM_PugixmlLoad");
    return 0;
}
