#include "network/rss_feed_parser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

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

void BM_ParseRssFeed(benchmark::State& state) {
    const QByteArray feed = makeFeed(int(state.range(0)));
    for (auto _ : state) {
        vestrel::RssFeed parsed = vestrel::parseRssFeed(feed);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * feed.size());
    state.counters["feed_bytes"] = double(feed.size());
}
BENCHMARK(BM_ParseRssFeed)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ParsePubDate(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vestrel::parsePubDate(u"Tue, 04 Mar 2025 09:15:00 NZDT"));
}
BENCHMARK(BM_ParsePubDate);

} // namespace

BENCHMARK_MAIN();
