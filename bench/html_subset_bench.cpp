// Cost of reducing an alert's description to the safe HTML subset, and of
// showing a description in the pop-up's view: an ordinary 5 KB one (as it is
// and reduced) and hostile ones, each until it is laid out at the pop-up's
// width.

#include "feeds/html_subset.h"
#include "views/html_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <iterator>

namespace {

using namespace vestrel;

// A news-style alert as feeds send it: paragraphs with inline styles, links,
// emphasis, a list and a small table; about 5 KB.
QString ordinaryDescription() {
    QString html =
        QStringLiteral("<div style=\"font-family:Arial,sans-serif;font-size:14px\">"
                       "<h2 style=\"color:#b00020;margin:0 0 8px 0\">Severe weather warning</h2>");
    int n = 0;
    while (html.size() < 4600) {
        html += QStringLiteral(
                    "<p style=\"margin:0 0 6px 0\">Strong winds of up to <b>%1 km/h</b> are "
                    "expected in the <a href=\"https://alerts.example.test/zones/%1\">northern "
                    "district</a> &amp; along the coast from <i>18:00</i> until "
                    "<i>06:00</i>. Secure loose objects and avoid travel.</p>")
                    .arg(80 + n);
        if (++n % 4 == 0)
            html += QStringLiteral("<ul><li>Stay indoors</li><li>Keep away from trees</li>"
                                   "<li>Follow the <span style=\"color:#0055aa\">local "
                                   "advice</span></li></ul>"
                                   "<table border=\"1\" cellpadding=\"2\"><tr><th>Zone</th>"
                                   "<th>Level</th></tr><tr><td>North</td><td><font "
                                   "color=\"red\">High</font></td></tr></table>");
    }
    return html + QStringLiteral("</div>");
}

QString repeated(const QString& piece, qsizetype count) {
    QString out;
    out.reserve(piece.size() * count);
    for (qsizetype i = 0; i < count; ++i)
        out += piece;
    return out;
}

QString numbered(const QString& pattern, int count) {
    QString out;
    for (int i = 0; i < count; ++i)
        out += pattern.arg(i);
    return out;
}

// Sets `html` on the view the pop-up shows descriptions in, placed as the
// pop-up places it (in a column in a scroll area of the window's size), until
// it is laid out and painted.
void showHtml(const QString& html) {
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.resize(800, 540);
    auto* area = new QWidget();
    auto* column = new QVBoxLayout(area);
    auto* view = new HtmlView();
    view->setHtml(html);
    column->addWidget(view);
    column->addStretch(1);
    scroll.setWidget(area);
    scroll.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(view->document()->size());
}

void BM_ReduceOrdinary5KB(benchmark::State& state) {
    const QString description = ordinaryDescription();
    for (auto _ : state)
        benchmark::DoNotOptimize(safeHtmlSubset(description));
    state.counters["input_bytes"] = double(description.toUtf8().size());
}

// The description shown as it is (what the pop-up did before) and reduced
// first; the difference is what the reduction adds to the pop-up.
void BM_ShowOrdinary5KB(benchmark::State& state) {
    const QString description = ordinaryDescription();
    const bool reduce = state.range(0) != 0;
    for (auto _ : state)
        showHtml(reduce ? safeHtmlSubset(description) : description);
    state.SetLabel(reduce ? "reduced" : "as it is");
}

struct Hostile {
    const char* name;
    std::function<QString()> make;
};

const Hostile kHostile[] = {
    {"100000 nested div (1.2 MB)",
     [] {
         return repeated("<div>", 100000) + "x" + repeated("</div>", 100000);
     }},
    {"one 1 MB word",
     [] {
         return QString(1 << 20, QLatin1Char('a'));
     }},
    {"300 KB of text",
     [] {
         return repeated("lorem ipsum dolor sit amet ", 300000 / 27);
     }},
    {"100 nested tables",
     [] {
         return repeated("<table><tr><td>x", 100);
     }},
    {"1000 formatting tags reopened per paragraph",
     [] {
         return "<p>" + numbered("<b id=%1>", 500) + repeated("<p>x", 500);
     }},
    {"20000 styled spans",
     [] {
         return repeated("<span style=\"color:red;font-size:14px;margin:0 2px\">ab</span> ", 20000);
     }},
    {"5000 table rows",
     [] {
         return "<table>" + repeated("<tr><td>a</td><td>b</td></tr>", 5000);
     }},
    {"1 MB preformatted line",
     [] {
         return "<pre>" + QString(1 << 20, QLatin1Char('a'));
     }},
    {"text squeezed by nested margins",
     [] {
         return repeated("<div style=\"margin-left:999px;padding:999px\">", 40) +
                repeated("lorem ipsum ", 30000);
     }},
    {"text in tables nested with eight columns each",
     [] {
         return repeated("<table><tr><td>xxxxxxxx</td><td>xxxxxxxx</td><td>xxxxxxxx</td>"
                         "<td>xxxxxxxx</td><td>xxxxxxxx</td><td>xxxxxxxx</td><td>xxxxxxxx</td><td>",
                         10) +
                repeated("lorem ipsum ", 30000);
     }},
    {"text in a one-pixel column",
     [] {
         return "<table><tr><td width=\"1\" style=\"width:1px\">" +
                repeated("lorem ipsum ", 30000) + "</td><td width=\"999\">b</td></tr></table>";
     }},
};

void BM_ShowHostile(benchmark::State& state) {
    const Hostile& hostile = kHostile[state.range(0)];
    const QString description = hostile.make();
    for (auto _ : state)
        showHtml(safeHtmlSubset(description));
    state.SetLabel(hostile.name);
}

} // namespace

BENCHMARK(BM_ReduceOrdinary5KB)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ShowOrdinary5KB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ShowHostile)
    ->DenseRange(0, std::size(kHostile) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
