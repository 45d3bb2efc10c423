#include "feeds/html_subset.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

using namespace vestrel;
using namespace vestrel::html_subset;

namespace {

const QChar kEllipsis(0x2026);
const QChar kZeroWidthSpace(0x200B);

QString repeated(const QString& piece, int count) {
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

int occurrences(const QString& text, const QString& piece) {
    return static_cast<int>(text.count(piece));
}

} // namespace

TEST(HtmlSubset, KeepsWhatChangesHowTextLooksAndNothingElse) {
    struct Case {
        const char* what;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"plain text stays plain text, escaped", "Gale > 90 km/h & rising\n\nStay in",
         "Gale &gt; 90 km/h &amp; rising\n\nStay in"},
        {"entities decoded and written escaped", "&lt;b&gt; &amp;amp; &copy; &#x1F600; &bogus;",
         "&lt;b&gt; &amp;amp; \u00a9 \U0001F600 &amp;bogus;"},
        {"head, scripts and styles dropped with their content",
         "<head><title>T</title><style>p{color:red}</style></head>"
         "<p>a<script>alert(1)</script>b<style>x</style></p>",
         "<p>ab</p>"},
        {"embedded and foreign content dropped with its content",
         "<iframe src=\"https://x.test/\">i</iframe><object>o</object><svg><text>s</text></svg>"
         "<math><mi>m</mi></math><select><option>o</option></select>kept",
         "kept"},
        {"unknown elements unwrapped", "<article><section>a <mark>b</mark></section></article>",
         "a b"},
        {"handlers, classes and ids dropped",
         "<p class=\"x\" id=\"y\" onclick=\"alert(1)\" align=\"center\">a</p>",
         "<p align=\"center\">a</p>"},
        {"style declarations filtered",
         "<span style=\"color:red; white-space:nowrap; background-image:url(http://x.test/a); "
         "font-size:99999px; FONT-WEIGHT: bold; width:expression(1)\">a</span>",
         "<span style=\"color:red;FONT-WEIGHT:bold;\">a</span>"},
        {"links kept for http, https and mailto only",
         "<a href=\"javascript:alert(1)\">a</a><a href=\" JavaScript:x\">b</a>"
         "<a href=\"data:text/html,x\">c</a><a href=\"HTTPS://a.test/?q=1&amp;r=2\" "
         "target=\"_blank\">d</a><a href=\"mailto:x@a.test\">e</a><a href=\"/relative#f\">f</a>",
         "<a>a</a><a>b</a><a>c</a><a href=\"HTTPS://a.test/?q=1&amp;r=2\">d</a>"
         "<a href=\"mailto:x@a.test\">e</a><a href=\"/relative#f\">f</a>"},
        {"sizes of four digits or more dropped",
         "<img src=\"a.png\" width=\"99999\" height=\"20\" onerror=\"x\">"
         "<table border=\"1\" cellpadding=\"1000\"><tr><td colspan=\"500\" rowspan=\"2\">c"
         "</td></tr></table>",
         "<img src=\"a.png\" height=\"20\"><table border=\"1\"><tbody><tr><td rowspan=\"2\">c"
         "</td></tr></tbody></table>"},
        {"font attributes kept, quotes escaped",
         "<font size=+1 color=red face='Arial \"Narrow\"'>f</font>",
         "<font size=\"+1\" color=\"red\" face=\"Arial &quot;Narrow&quot;\">f</font>"},
        {"unclosed and misnested markup closed as a browser would",
         "<div><p>one <b>two <i>three</p> four",
         "<div><p>one <b>two <i>three</i></b></p><b><i> "
         "four</i></b></div>"},
        {"implied rows and list items", "<table><tr><td>a<td>b</table><ul><li>1<li>2</ul>",
         "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>"
         "<ul><li>1</li><li>2</li></ul>"},
        {"stray end tags and broken tags", "a</span></div><b>b<i", "a<b>b</b>"},
        {"comments dropped", "a<!-- <b>hidden</b> -->b<!-- unterminated", "ab"},
        {"preformatted text keeps its spaces and lines", "<pre>  a\n    b</pre>",
         "<pre>  a\n    b</pre>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeHtmlSubset(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.what;
}

// Elements beyond the depth limit are left out; their content lands in the
// deepest element kept, each block still on its own line.
TEST(HtmlSubset, NestingDeeperThanTheLimitIsFlattened) {
    const QString deep = repeated(QStringLiteral("<div>"), kMaxDepth + 10) +
                         QStringLiteral("<div>a</div><div>b</div><span>c</span>");
    const QString expected = repeated(QStringLiteral("<div>"), kMaxDepth) +
                             QStringLiteral("a<br>b<br>c") +
                             repeated(QStringLiteral("</div>"), kMaxDepth);
    EXPECT_EQ(safeHtmlSubset(deep), expected);

    // Tables: only kMaxTableDepth of them nest; a deeper one gives its cells'
    // content, the cells apart, the rows on lines of their own.
    const QString tables = repeated(QStringLiteral("<table><tr><td>"), kMaxTableDepth) +
                           QStringLiteral("<table><tr><td>a<td>b<tr><td>c</table>");
    const QString subset = safeHtmlSubset(tables);
    EXPECT_EQ(occurrences(subset, QStringLiteral("<table>")), kMaxTableDepth);
    EXPECT_TRUE(subset.contains(QStringLiteral("a b <br>c"))) << subset.toStdString();
}

TEST(HtmlSubset, LongWordsGetPlacesToBreak) {
    struct Case {
        const char* what;
        QString input;
        QString text;  // what the subset shows once the breaks are taken out
        QChar breaker; // what breaks a run
    };
    const QString word(1000, QLatin1Char('a'));
    const QString emoji = repeated(QStringLiteral("\U0001F600"), 300); // surrogate pairs
    const Case cases[] = {
        {"a word", word, word, kZeroWidthSpace},
        {"a word across elements",
         QStringLiteral("<b>") + word.left(150) + "</b><i>" + word.left(150) + "</i>",
         {},
         kZeroWidthSpace},
        {"characters outside the basic plane", emoji, emoji, kZeroWidthSpace},
        {"a preformatted line", QStringLiteral("<pre>") + word, word, QLatin1Char('\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString subset = safeHtmlSubset(c.input);
        subset.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        for (const QString& run : subset.split(c.breaker)) {
            EXPECT_LE(run.size(), kMaxWordChars);
            EXPECT_FALSE(!run.isEmpty() && run.front().isLowSurrogate()) << "a pair split";
        }
        EXPECT_GT(subset.count(c.breaker), 0);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(subset.remove(c.breaker), c.text);
        }
    }
    // Ordinary words are left alone.
    EXPECT_EQ(safeHtmlSubset(QStringLiteral("short words only")),
              QStringLiteral("short words only"));
}

// What does not fit is cut off and the cut ends with an ellipsis; the markup
// stays well formed.
TEST(HtmlSubset, WhatDoesNotFitIsCutWithAnEllipsis) {
    struct Case {
        const char* what;
        QByteArray input;
        int maxLength; // of the subset
    };
    const QByteArray text(kMaxTextChars + 100, 'x');
    const Case cases[] = {
        {"too much text", QByteArray("<p>") + QByteArray(kMaxTextChars, ' ') + text, 0},
        {"too many elements", QByteArray("<b>x</b>").repeated(kMaxElements * 2), 0},
        {"too many tags for the parser",
         QByteArray("<mark>x</mark>").repeated(kMaxInputTags) + "never read", 0},
        {"more bytes than the parser reads",
         "<!--" + QByteArray(int(kMaxInputBytes), 'x') + "-->never read", 0},
        {"100000 nested div (1.2 MB)",
         QByteArray("<div>").repeated(100000) + "x" + QByteArray("</div>").repeated(100000), 4096},
        {"formatting reopened in every paragraph",
         [] {
             QByteArray html("<p>");
             for (int i = 0; i < 1000; ++i)
                 html += "<b id=" + QByteArray::number(i) + ">";
             return html + QByteArray("<p>x").repeated(1000);
         }(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString subset = safeHtmlSubset(QByteArrayView(c.input));
        ASSERT_FALSE(subset.isEmpty());
        EXPECT_EQ(subset.count(kEllipsis), 1);
        EXPECT_FALSE(subset.contains(QStringLiteral("never read")));
        QString text = subset;
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        EXPECT_LE(text.size(), kMaxTextChars + kMaxTextChars / kMaxWordChars + 1);
        EXPECT_TRUE(text.endsWith(kEllipsis)) << text.right(20).toStdString();
        EXPECT_LE(occurrences(subset, QStringLiteral("</")), kMaxElements);
        // Every element written is closed.
        const QRegularExpression open(QStringLiteral("<(?!/|br|img|hr)"));
        EXPECT_EQ(static_cast<int>(subset.count(open)), occurrences(subset, QStringLiteral("</")));
        if (c.maxLength > 0) {
            EXPECT_LE(subset.size(), c.maxLength);
        }
    }
    // Within every bound: nothing is cut.
    EXPECT_FALSE(safeHtmlSubset(QStringLiteral("<p>x</p>").repeated(100)).contains(kEllipsis));
}

TEST(HtmlSubset, AnyBytesGiveWellFormedText) {
    const QByteArray inputs[] = {
        QByteArray("\xff\xfe<b>\xc3</b>\x80 ok", 14),
        QByteArray("a\0b<p\0>c", 8),
        QByteArray("<"),
        QByteArray("<a href=\"https://x.test/\xe2\x82"),
        QByteArray(),
    };
    for (const QByteArray& input : inputs) {
        const QString subset = safeHtmlSubset(QByteArrayView(input));
        EXPECT_FALSE(subset.contains(QChar(0))) << input.toHex().toStdString();
        EXPECT_EQ(QString::fromUtf8(subset.toUtf8()), subset);
    }
    EXPECT_EQ(safeHtmlSubset(QByteArrayView()), QString());
}
