// The JSON tree of the configuration viewer, and the viewer page.
#include "components/json_viewer.h"
#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "pages/settings_page.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "views/configuration_view.h"

#include "components/button_component.h"

#include "support/test_env.h"
#include "support/test_services.h"

#include "offscreen_displays.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

using namespace vestrel;
using nlohmann::ordered_json;

namespace {

// Every kind of value, empty containers before later keys, and a nested array.
const char* kDocument = R"({"a": "say \"hi\"", "n": 3, "f": 1.5, "b": true, "z": null,
    "o": {}, "l": [], "arr": [1, {"k": false}], "last": "x"})";

// The lines expected for kDocument fully expanded: two spaces per level, inner quotes of strings
// shown unescaped, and no comma after the empty containers o and l, although later members follow
// them.
const QStringList kExpanded = {
    QStringLiteral("{"),
    QStringLiteral("  \"a\": \"say \"hi\"\","),
    QStringLiteral("  \"n\": 3,"),
    QStringLiteral("  \"f\": 1.5,"),
    QStringLiteral("  \"b\": true,"),
    QStringLiteral("  \"z\": null,"),
    QStringLiteral("  \"o\": {}"),
    QStringLiteral("  \"l\": []"),
    QStringLiteral("  \"arr\": ["),
    QStringLiteral("    1,"),
    QStringLiteral("    {"),
    QStringLiteral("      \"k\": false"),
    QStringLiteral("    }"),
    QStringLiteral("  ],"),
    QStringLiteral("  \"last\": \"x\""),
    QStringLiteral("}"),
};

// Index of the line whose text equals text exactly, or -1 when none does; the cast narrows
// QStringList's qsizetype index to int.
int lineOf(const JsonViewer& viewer, const QString& text) {
    return static_cast<int>(viewer.lineTexts().indexOf(text));
}

// The colour of the span of `line` that shows `text`.
std::optional<QColor> colourOf(const JsonLine& line, const QString& text) {
    // Returns the colour of the first span whose text matches; nullopt when no span does, which
    // the callers assert against.
    for (const JsonLine::Span& span : line.spans)
        if (line.text.mid(span.start, span.length) == text)
            return span.color;
    return std::nullopt;
}

// Maps a line and column to a viewport point: y is the middle of the line's row, whose height is
// kFontPixelSize times kLineHeight, and x adds a 4 pixel margin, the chevron column on lines that
// have one, and the width of the line's first column characters in the tree font. A column past
// the end measures the whole line.
QPoint pointOfLine(const JsonViewer& viewer, int line, int column = 0) {
    const qreal height = JsonViewer::kFontPixelSize * JsonViewer::kLineHeight;
    const JsonLine& l = viewer.lines()[line];
    const int x = 4 + (l.hasColumn ? JsonViewer::kChevronColumn : 0) +
                  QFontMetrics(JsonViewer::treeFont()).horizontalAdvance(l.text.left(column));
    return QPoint(x, static_cast<int>((line + 0.5) * height));
}

} // namespace

// Checks the expanded text, the tree font, which lines carry a chevron column, and the colour
// class of each kind of token.
TEST(JsonViewer, DrawsEveryKindOfValueWithItsBracketsCommasAndColours) {
    JsonViewer viewer;
    viewer.setDocument(ordered_json::parse(kDocument));
    EXPECT_EQ(viewer.lineTexts(), kExpanded);
    // A fixed-width face, at the tree's size.
    const QFontMetricsF metrics(JsonViewer::treeFont());
    // Equal advances for i and M show a fixed-width face; the family is printed on failure to show
    // which face was chosen.
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')),
              metrics.horizontalAdvance(QLatin1Char('M')))
        << QFontInfo(JsonViewer::treeFont()).family().toStdString();
    EXPECT_EQ(QFontInfo(JsonViewer::treeFont()).pixelSize(), 13);

    // Chevron column: on headers and value lines, not on closing lines.
    const auto& lines = viewer.lines();
    // Indices follow kExpanded: 0 is the root, 1 the a member, 6 the empty o, 8 the arr header, 10
    // the inner object, 12 and 13 the closings of that object and of arr, 15 the root's closing.
    // An empty object keeps the column but draws no chevron.
    EXPECT_EQ(lines[0].chevron, JsonLine::Chevron::Expanded);
    EXPECT_EQ(lines[6].chevron, JsonLine::Chevron::None) << "an empty object has no chevron";
    EXPECT_EQ(lines[8].chevron, JsonLine::Chevron::Expanded);
    for (int i : {0, 1, 6, 8, 10})
        EXPECT_TRUE(lines[i].hasColumn) << i;
    for (int i : {12, 13, 15})
        EXPECT_FALSE(lines[i].hasColumn) << i;

    struct Colour {
        int line;
        const char* text;
        std::function<bool(const QColor&)> is;
        const char* kind;
    };
    // The predicates test only which channel dominates, so any shade of the intended hue passes;
    // darkGrey needs equal channels between 1 and 0x7f, and black must be exact.
    auto green = [](const QColor& c) {
        return c.green() > c.red() && c.green() > c.blue();
    };
    auto orange = [](const QColor& c) {
        return c.red() > c.green() && c.green() > c.blue();
    };
    auto blue = [](const QColor& c) {
        return c.blue() > c.red() && c.blue() > c.green();
    };
    auto darkGrey = [](const QColor& c) {
        return c.red() == c.green() && c.green() == c.blue() && c.red() > 0 && c.red() < 0x80;
    };
    auto purple = [](const QColor& c) {
        return c.red() > c.green() && c.blue() > c.green();
    };
    auto black = [](const QColor& c) {
        return c == QColor(Qt::black);
    };
    const Colour colours[] = {
        {1, "\"a\"", purple, "key"},
        {1, ": ", black, "key separator"},
        {1, "\"say \"hi\"\"", green, "text"},
        {1, ",", black, "comma"},
        {2, "3", orange, "integer"},
        {3, "1.5", orange, "fraction"},
        {4, "true", blue, "bool"},
        {5, "null", darkGrey, "null"},
        {6, "{}", darkGrey, "empty object"},
        {13, "]", darkGrey, "closing bracket"},
    };
    for (const Colour& c : colours) {
        const auto colour = colourOf(lines[c.line], QString::fromUtf8(c.text));
        ASSERT_TRUE(colour.has_value()) << c.kind;
        EXPECT_TRUE(c.is(*colour)) << c.kind << " " << colour->name().toStdString();
    }
    // On the closing line "  ]," only the ] span is bold; the comma span is not.
    for (const JsonLine::Span& span : lines[13].spans)
        EXPECT_EQ(span.bold, lines[13].text.mid(span.start, span.length) == QStringLiteral("]"));
}

// Collapsing turns a container into one line ending in { ... } or [ ... ], plus a comma when it is
// not the last member. Collapsing the inner object removes two lines, its k member and its closing
// brace. Reopening arr brings the inner object back expanded, so a parent's collapse drops its
// children's collapsed state.
TEST(JsonViewer, CollapsingShowsTheShortFormAndForgetsTheChildrensState) {
    JsonViewer viewer;
    viewer.setDocument(ordered_json::parse(kDocument));

    // Collapse the inner object, then its array, then open the array again:
    // the inner object starts expanded.
    ASSERT_TRUE(viewer.toggleLine(lineOf(viewer, QStringLiteral("    {"))));
    EXPECT_EQ(viewer.lineTexts()[10], QStringLiteral("    { ... }"));
    EXPECT_EQ(viewer.lines()[10].chevron, JsonLine::Chevron::Collapsed);
    EXPECT_EQ(viewer.lineTexts().size(), kExpanded.size() - 2);
    const int arr = lineOf(viewer, QStringLiteral("  \"arr\": ["));
    ASSERT_TRUE(viewer.toggleLine(arr));
    EXPECT_EQ(viewer.lineTexts()[arr], QStringLiteral("  \"arr\": [ ... ],"));
    ASSERT_TRUE(viewer.toggleLine(arr));
    EXPECT_EQ(viewer.lineTexts(), kExpanded);

    // Neither value lines, empty containers nor closing lines flip anything.
    for (int i : {1, 6, 13})
        EXPECT_FALSE(viewer.toggleLine(i)) << i;
    EXPECT_EQ(viewer.lineTexts(), kExpanded);

    // The root is last: no comma.
    ASSERT_TRUE(viewer.toggleLine(0));
    EXPECT_EQ(viewer.lineTexts(), QStringList{QStringLiteral("{ ... }")});
}

// A click on a header flips it; a drag selects text, which copies as shown.
TEST(JsonViewer, ClickFlipsAHeaderAndADragSelectsAndCopiesText) {
    // The viewer is sized and shown so its viewport has geometry and receives the mouse events
    // sent to it.
    JsonViewer viewer;
    viewer.resize(600, 400);
    viewer.setDocument(ordered_json::parse(kDocument));
    viewer.show();
    QWidget* area = viewer.viewport();

    const int arr = lineOf(viewer, QStringLiteral("  \"arr\": ["));
    // Column 12 lies past the 10 characters of the arr header, so a click just after its text
    // flips the header; a click at column 0, in its indent, flips it back.
    QTest::mouseClick(area, Qt::LeftButton, {}, pointOfLine(viewer, arr, 12));
    EXPECT_EQ(viewer.lineTexts()[arr], QStringLiteral("  \"arr\": [ ... ],"));
    QTest::mouseClick(area, Qt::LeftButton, {}, pointOfLine(viewer, arr));
    EXPECT_EQ(viewer.lineTexts(), kExpanded);

    // From inside "say" on line 1 to after "3" on line 2.
    QTest::mousePress(area, Qt::LeftButton, {}, pointOfLine(viewer, 1, 8));
    QTest::mouseMove(area, pointOfLine(viewer, 2, 8));
    QTest::mouseRelease(area, Qt::LeftButton, {}, pointOfLine(viewer, 2, 8));
    EXPECT_EQ(viewer.lineTexts(), kExpanded) << "a drag over a line flips nothing";
    EXPECT_EQ(viewer.selectedText(), QStringLiteral("say \"hi\"\",\n  \"n\": 3"));
    // Ctrl+C puts the selection on the clipboard as shown, and Ctrl+A then selects all lines
    // joined by line breaks.
    QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), viewer.selectedText());

    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(viewer.selectedText(), kExpanded.join(QLatin1Char('\n')));
}

namespace {

// Pages here sit on a navigator whose home is a plain widget; ConfigManager is a shared singleton,
// so TearDown resets its configuration.
class ConfigurationPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::addAppServices(services);
        window = new QWidget();
        window->setGeometry(10, 10, 1280, 720);
        WindowManager::instance().attach(window);
        navigator = Navigator::install(window, services, Routes::getRoutes());
        navigator->setHome(new QWidget());
    }
    // Detaches the window manager before deleting the window; the QPointer makes the delete do
    // nothing if the window is already gone.
    void TearDown() override {
        WindowManager::instance().attach(nullptr);
        delete window.data();
        ConfigManager::instance().config.reset();
    }

    // Builds a configuration through ConfigModel::fromJson from an ordered_json object, whose
    // insertion order is the order of top-level keys the viewer check expects; only the zone code
    // and channels vary between calls.
    static ConfigModel config(const char* zone, ordered_json channels) {
        ordered_json json = {
            {"zone_name", "Zone"},
            {"zone_code", zone},
            {"config_url", "https://b.example/Z/config/"},
            {"config_retrieval_interval", 3600},
            {"timezone", "UTC"},
            {"customer",
             {{"active", true}, {"customer_code", "C1"}, {"customer_name", "Say \"hi\""}}},
            {"channels", std::move(channels)},
            {"hide_quit", false}};
        return ConfigModel::fromJson(json);
    }

    test::DataDir data;
    ServiceRegistry services;
    QPointer<QWidget> window;
    Navigator* navigator = nullptr;
};

} // namespace

// The cast gives null if the configuration route built another widget type, which the assert
// catches. Without a configuration only the empty text shows; once one is set and listeners are
// notified, the viewer and Close take its place.
TEST_F(ConfigurationPageTest, ShowsTheConfigurationAndFollowsItsChanges) {
    auto* page = qobject_cast<ConfigurationWindow*>(
        navigator->push(QString::fromLatin1(Routes::kConfiguration)));
    ASSERT_NE(page, nullptr);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->emptyText()->isVisible());
    EXPECT_EQ(page->emptyText()->text(), QStringLiteral("No configuration available"));
    EXPECT_FALSE(page->closeButton()->isVisible());
    EXPECT_FALSE(page->viewer()->isVisible());

    ConfigManager& configs = ConfigManager::instance();
    configs.config = config("Z1", ordered_json::array());
    configs.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->emptyText()->isVisible());
    EXPECT_TRUE(page->closeButton()->isVisible());
    const QStringList lines = page->viewer()->lineTexts();
    const QStringList keys = {"zone_name", "zone_code", "config_url", "config_retrieval_interval",
                              "timezone",  "customer",  "channels",   "hide_quit"};
    QStringList shownKeys;
    // Top-level keys are the lines starting with two spaces and a quote; deeper lines have more
    // leading spaces, so their third character fails the match. section(..., 1, 1) takes the text
    // between the first two quotes, e.g. zone_name.
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("  \"")))
            shownKeys << line.section(QLatin1Char('"'), 1, 1);
    EXPECT_EQ(shownKeys, keys);
    EXPECT_TRUE(lines.contains(QStringLiteral("  \"channels\": []")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    \"customer_name\": \"Say \"hi\"\"")));

    // The same configuration again (a periodic retrieval) leaves the tree as
    // the user arranged it.
    const int customer = static_cast<int>(lines.indexOf(QStringLiteral("  \"customer\": {")));
    ASSERT_TRUE(page->viewer()->toggleLine(customer));
    configs.config = config("Z1", ordered_json::array());
    configs.notifyListeners();
    EXPECT_EQ(page->viewer()->lineTexts()[customer], QStringLiteral("  \"customer\": { ... },"));

    // A channel whose sound is null shows the null; a new configuration redraws.
    configs.config = config("Z2", ordered_json::array({{{"id", 7},
                                                        {"channel_name", "Ch"},
                                                        {"rss_url", "https://b.example/f.xml"},
                                                        {"rss_pull_interval", 60},
                                                        {"notification_window_config",
                                                         {{"audio", nullptr},
                                                          {"title", "T"},
                                                          {"full_screen", false},
                                                          {"window_width", 300},
                                                          {"window_height", 200},
                                                          {"auto_close", false},
                                                          {"auto_close_interval", 0},
                                                          {"countdown", false},
                                                          {"can_user_close", true},
                                                          {"window_position", "bottom_right"},
                                                          {"marquee", false},
                                                          {"dynamic_window_width", nullptr},
                                                          {"dynamic_window_height", nullptr}}}}}));
    // The lines are read right after notifyListeners with no event processing, so the redraw is
    // expected to happen within the notification.
    configs.notifyListeners();
    const QStringList redrawn = page->viewer()->lineTexts();
    EXPECT_TRUE(redrawn.contains(QStringLiteral("  \"zone_code\": \"Z2\",")));
    // audio is eight spaces deep: channels at two, its object at four, that object's members at
    // six and notification_window_config's members at eight.
    const int audio = static_cast<int>(redrawn.indexOf(QStringLiteral("        \"audio\": null,")));
    ASSERT_GE(audio, 0) << redrawn.join(QLatin1Char('\n')).toStdString();
    const auto null = colourOf(page->viewer()->lines()[audio], QStringLiteral("null"));
    ASSERT_TRUE(null.has_value());
    EXPECT_TRUE(null->red() == null->green() && null->green() == null->blue() && null->red() > 0 &&
                null->red() < 0x80)
        << "dark grey, not " << null->name().toStdString();
}

// Close and the window's close button both return to Settings at 800 x 680,
// centred; on a 768-high display at the display's size / 1.2.
TEST_F(ConfigurationPageTest, CloseReturnsToSettingsAtItsSize) {
    // For each display size, both ways of closing must return to Settings with the window resized
    // and centred.
    test::OffscreenDisplays displays;
    ASSERT_TRUE(displays.usable());
    ConfigManager::instance().config = config("Z1", ordered_json::array());
    // 1920 x 1080 gives the requested 800 x 680; 1366 x 600 gives the display size divided by 1.2:
    // 1366 / 1.2 = 1138.3, shown as 1138, and 600 / 1.2 = 500.
    for (const auto& [display, expected] : {std::pair(QSize(1920, 1080), QSize(800, 680)),
                                            std::pair(QSize(1366, 600), QSize(1138, 500))}) {
        displays.set({test::OffscreenDisplays::display(QString(), QRect(QPoint(), display))});
        for (const bool windowClose : {false, true}) {
            // Settings is pushed first so that closing the configuration page has Settings to
            // return to; the final pop removes Settings so the next round starts from home.
            navigator->push(QString::fromLatin1(Routes::kSettings));
            auto* page = qobject_cast<ConfigurationWindow*>(
                navigator->push(QString::fromLatin1(Routes::kConfiguration)));
            ASSERT_NE(page, nullptr);
            WindowManager& wm = WindowManager::instance();
            // The window is set to 780 x 800 first, so the asserted size can only come from the
            // return to Settings.
            wm.setSize(QSize(780, 800));
            wm.show();

            if (windowClose)
                emit wm.closeRequested();
            else
                QTest::mouseClick(page->closeButton(), Qt::LeftButton);
            QCoreApplication::processEvents();

            EXPECT_EQ(navigator->topRouteName(), QString::fromLatin1(Routes::kSettings))
                << windowClose;
            EXPECT_TRUE(wm.isVisible()) << windowClose;
            EXPECT_EQ(wm.size(), expected) << windowClose << " " << display.height();
            const QRect area = window->screen()->availableGeometry();
            // Centred within 2 pixels, measured as the Manhattan distance between the window's
            // centre and the available area's centre.
            EXPECT_LE((QRect(wm.position(), wm.size()).center() - area.center()).manhattanLength(),
                      2);
            navigator->pop();
        }
    }
}
