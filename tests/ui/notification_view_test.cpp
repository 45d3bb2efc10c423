// The alert page: countdown, Close button, dismissal, auto-close, the HTML
// description and the marquee.
#include "alert_fixture.h"

#include "components/button_component.h"
#include "components/marquee_animation.h"
#include "feeds/description_document.h"
#include "feeds/html_subset.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "views/html_view.h"
#include "views/notification_view.h"

#include "support/test_env.h"
#include "support/test_services.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

// Uses the application's real route table and services, and shows an 800x540 navigator so pages
// get real geometry, visibility and focus.
class NotificationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // dismissals() counts log records, so the history must start empty for each test.
        LoggingFacility::instance().clearHistory();
        test::addAppServices(services);
        navigator = std::make_unique<Navigator>(services, Routes::getRoutes());
        navigator->setHome(new QWidget());
        navigator->resize(800, 540);
        navigator->show();
    }

    // Pushes the alert page for `item` with `settings` and lets its settings
    // step run.
    NotificationWindow* showAlert(const std::optional<RssItemModel>& item,
                                  const std::optional<NotificationWindowConfigModel>& settings) {
        test::queueShowing(item, settings);
        // qobject_cast yields nullptr if the pushed page is not a NotificationWindow or the push
        // fails, which the callers check with ASSERT_NE.
        auto* page = qobject_cast<NotificationWindow*>(navigator->push(Routes::kNotification));
        QCoreApplication::processEvents();
        return page;
    }

    // Counts log lines, not pages, so a second dismissal of the same page would show up as 2.
    int dismissals() const {
        return static_cast<int>(
            test::recordsContaining(QStringLiteral("Dismissing notification window")).size());
    }

    test::DataDir dir;
    ServiceRegistry services;
    std::unique_ptr<Navigator> navigator;
};

// Starts from the shared test settings and overrides only the four fields these tests vary; every
// other field stays as test::windowSettings sets it.
NotificationWindowConfigModel settings(bool canUserClose, bool countdown, bool autoClose,
                                       std::int64_t interval) {
    NotificationWindowConfigModel s = test::windowSettings();
    s.canUserClose = canUserClose;
    s.countdown = countdown;
    s.autoClose = autoClose;
    s.autoCloseInterval = interval;
    return s;
}

} // namespace

// Hours wrap at 24: 90000 s is 25 h and shows as 01:00:00, while 86399 s is the last value before
// the wrap. strDigits pads to at least two digits and never truncates: 123 stays 123.
TEST(NotificationViewText, CountdownFormatsHoursModulo24) {
    const std::pair<long long, const char*> cases[] = {
        {90, "Countdown: 00:01:30"},    {0, "Countdown: 00:00:00"},
        {3661, "Countdown: 01:01:01"},  {86399, "Countdown: 23:59:59"},
        {90000, "Countdown: 01:00:00"}, // 25 hours
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NotificationWindow::countdownText(std::chrono::seconds(seconds)),
                  QString::fromLatin1(text));
    EXPECT_EQ(NotificationWindow::strDigits(7), QStringLiteral("07"));
    EXPECT_EQ(NotificationWindow::strDigits(123), QStringLiteral("123"));
}

// The Close button follows canUserClose and the countdown label follows countdown, independently
// of each other. With auto-close off and an interval of 90 the label reads 00:01:30.
TEST_F(NotificationViewTest, BottomStripFollowsTheSettings) {
    struct Case {
        bool canUserClose, countdown, closeShown, countdownShown;
    };
    for (const Case c : {Case{true, true, true, true}, Case{true, false, true, false},
                         Case{false, true, false, true}, Case{false, false, false, false}}) {
        NotificationWindow* page = showAlert(test::alertItem(QStringLiteral("A")),
                                             settings(c.canUserClose, c.countdown, false, 90));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->closeButton()->isVisibleTo(page), c.closeShown);
        EXPECT_EQ(page->countdownLabel()->isVisibleTo(page), c.countdownShown);
        if (c.countdownShown) {
            EXPECT_EQ(page->countdownLabel()->text(), QStringLiteral("Countdown: 00:01:30"));
        }
        // Popping between cases makes each showAlert build a fresh page over the home page.
        navigator->pop();
    }

    // Without any window settings: no Close button, no countdown, no timers.
    NotificationWindow* bare = showAlert(test::alertItem(QStringLiteral("B")), std::nullopt);
    EXPECT_FALSE(bare->closeButton()->isVisibleTo(bare));
    EXPECT_FALSE(bare->countdownLabel()->isVisibleTo(bare));
    // Both timers are held as nullable handles, and none is created when there are no window
    // settings.
    EXPECT_FALSE(bare->autoCloseTimer);
    EXPECT_FALSE(bare->countdownTimer);
}

// With an interval of 2 each setCountDown call takes one second off: 2 to 1, 1 to 0, and the third
// call stops the timer. Auto-close is off, so reaching zero leaves the page in place.
TEST_F(NotificationViewTest, CountdownRunsDownToZeroAndStopsWithoutClosing) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(false, true, false, 2));
    // The countdown ticker exists even though auto-close is off, and no auto-close timer is made.
    ASSERT_TRUE(page->countdownTimer);
    EXPECT_TRUE(page->countdownTimer->isActive());
    EXPECT_FALSE(page->autoCloseTimer);

    page->setCountDown();
    EXPECT_EQ(page->countdownLabel()->text(), QStringLiteral("Countdown: 00:00:01"));
    page->setCountDown();
    EXPECT_EQ(page->countdownLabel()->text(), QStringLiteral("Countdown: 00:00:00"));
    EXPECT_TRUE(page->countdownTimer->isActive());
    page->setCountDown(); // the tick after zero stops the ticker
    EXPECT_FALSE(page->countdownTimer->isActive());
    EXPECT_EQ(page->countdownLabel()->text(), QStringLiteral("Countdown: 00:00:00"));
    // Reaching zero neither pops the page nor logs a dismissal.
    EXPECT_EQ(navigator->topPage(), page);
    EXPECT_EQ(dismissals(), 0);
}

TEST_F(NotificationViewTest, DismissesOnceAndAsksForTheNextItemOnce) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(true, false, false, 0));
    NotificationQueue& queue = NotificationQueue::instance();
    // PassCounter counts the queue passes that start after this point, so only passes caused by
    // the dismissal are counted.
    test::PassCounter counter(queue);

    // Close pressed twice, then the window's close button, all before the
    // page is gone: one dismissal.
    ButtonComponent* close = page->closeButton();
    close->click();
    close->click();
    // Simulates the window manager's close request arriving while the page is still on the stack.
    emit WindowManager::instance().closeRequested();
    // Lets any queued work from the three requests run before counting.
    QCoreApplication::processEvents();

    EXPECT_EQ(dismissals(), 1);
    // Only the first request is logged with its reason; the two later ones leave no "(close
    // button)" record.
    EXPECT_EQ(test::recordsContaining(QStringLiteral("(close button)")).size(), 1u);
    EXPECT_EQ(counter.passes, 1);
    EXPECT_EQ(navigator->depth(), 1);
    // After the dismissal the queue has no current item and shows nothing, but windowConfig keeps
    // the last item's settings.
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(queue.isDisplayingNotification);
    EXPECT_TRUE(queue.windowConfig) << "the settings of the last item stay";
}

// The pop-up takes the focus when it appears: a key typed into another program
// at that moment must not dismiss the alert unread. Tab leads to Close, where
// Space or Enter does.
TEST_F(NotificationViewTest, KeysDismissOnlyOnceTheFocusIsOnClose) {
    navigator->activateWindow();
    // Key clicks go to QApplication::focusWidget, so the window must really be active before keys
    // are typed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(navigator.get()));
    // Logs are not cleared inside the loop, so expected grows by one dismissal per closing key.
    const Qt::Key closingKeys[] = {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter};
    int expected = 0;
    for (const Qt::Key key : closingKeys) {
        SCOPED_TRACE(key);
        NotificationWindow* page =
            showAlert(test::alertItem(
                          QStringLiteral("A%1").arg(key),
                          QStringLiteral("<p>Read this <a href=\"https://x.test/\">first</a></p>")),
                      settings(true, false, false, 0));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        EXPECT_NE(focused, page->closeButton());
        // Space, Return, Enter and Escape typed into whatever took the focus first must all leave
        // the alert in place.
        for (const Qt::Key typed : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(QApplication::focusWidget(), typed);
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissals(), expected) << "a stray key dismissed the alert";

        // A single Tab from the first focused widget must land on Close.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), page->closeButton());
        QTest::keyClick(page->closeButton(), key);
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissals(), ++expected);
        EXPECT_EQ(navigator->depth(), 1);
    }
}

// The dismissal outlives its page: the page is gone while the pass it started
// still saves the next alert's record, and nothing touches the page afterwards.
TEST_F(NotificationViewTest, PageDeletedWhileItsDismissalWaits) {
    // A QPointer lets the test see when the page has been deleted.
    QPointer<NotificationWindow> page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(true, false, false, 0));
    NotificationQueue& queue = NotificationQueue::instance();
    test::run(queue.addNotifications({test::alertItem(QStringLiteral("B"))}));
    // One item, B, waits behind the alert on screen, so the dismissal pass has a next item to move
    // to.
    ASSERT_EQ(queue.queue.size(), 1u);

    page->closeButton()->click();
    // Right after the click the pass has not finished, so the dismissal runs past the click
    // handler.
    ASSERT_TRUE(queue.isProcessing) << "the pass waits for the history save";
    // Delivering the deferred deletes now destroys the page while its pass is still open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());

    // Polls for up to 5 seconds until the pass ends without the page.
    EXPECT_TRUE(test::waitUntil([&] { return !queue.isProcessing; }, 5s));
    ASSERT_TRUE(queue.currentNotification);
    // B becomes the current item, so the pass finished its work after the page was gone.
    EXPECT_EQ(queue.currentNotification->title, QStringLiteral("B"));
    EXPECT_EQ(dismissals(), 1);
}

TEST_F(NotificationViewTest, AutoCloseDismissesAfterItsInterval) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(false, false, true, 1));
    EXPECT_FALSE(page->countdownLabel()->isVisibleTo(page));
    test::PassCounter counter(NotificationQueue::instance());

    EXPECT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }, 3s));
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Dismissing notification window (auto close)"))
                  .size(),
              1u);
    // Auto-close counts as a single dismissal and starts exactly one queue pass.
    EXPECT_EQ(counter.passes, 1);
}

TEST_F(NotificationViewTest, AutoCloseIntervalIsHeldWithinWhatTheTimerCanWait) {
    // The largest whole-second millisecond count an int can hold: 2147483647 / 1000 * 1000 =
    // 2147483000.
    constexpr int kLongest = INT_MAX / 1000 * 1000;
    struct Case {
        std::int64_t interval;
        int timerMs;
    };
    // Zero and negative intervals become one second (1000 ms). 9223372036854776 s is just past the
    // point where seconds times 1000 exceeds the int64 maximum, and the int64 maximum itself is
    // far beyond that; both are held at kLongest.
    for (const Case c : {Case{0, 1000}, Case{-5, 1000}, Case{9223372036854776, kLongest},
                         Case{std::numeric_limits<std::int64_t>::max(), kLongest}}) {
        SCOPED_TRACE(c.interval);
        // Cleared for each case so dismissals() counts that case alone.
        LoggingFacility::instance().clearHistory();
        NotificationWindow* page = showAlert(test::alertItem(QStringLiteral("A")),
                                             settings(false, true, true, c.interval));
        ASSERT_TRUE(page->autoCloseTimer);
        EXPECT_TRUE(page->autoCloseTimer->isActive());
        EXPECT_EQ(page->autoCloseTimer->interval(), c.timerMs);
        // remainingTime matches the clamped timer in whole seconds: 1000 ms gives 1 s and kLongest
        // gives 2147483 s.
        EXPECT_EQ(page->remainingTime, std::chrono::seconds(c.timerMs / 1000));
        if (c.timerMs == kLongest) {
            // The longest timer must not fire; 200 ms of quiet shows it did not fire at once
            // through overflow. Then the page is popped by hand.
            test::expectQuietFor(200ms);
            EXPECT_EQ(navigator->topPage(), page);
            EXPECT_EQ(dismissals(), 0);
            navigator->pop();
        } else {
            // The one-second cases must close by themselves within 3 seconds.
            EXPECT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }, 3s));
            EXPECT_EQ(dismissals(), 1);
        }
    }
}

TEST_F(NotificationViewTest, WithoutCurrentItemShowsTheErrorLines) {
    // With no current item the content shows two error labels, whatever the settings.
    NotificationWindow* page = showAlert(std::nullopt, settings(true, false, false, 0));
    QStringList texts;
    for (const QLabel* label : page->contentWidget()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts,
              QStringList({QStringLiteral("Error!!!"), QStringLiteral("No rss to display")}));
    // The first label in child order is "Error!!!", which is drawn red and bold.
    const QLabel* first = page->contentWidget()->findChildren<QLabel*>().front();
    EXPECT_EQ(first->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(first->font().bold());
}

TEST_F(NotificationViewTest, DescriptionLoadsNothingFromOutsideAndLinksAreInert) {
    // A tall local image and a listening server that must never be contacted.
    QTemporaryDir temp;
    const QString imagePath = temp.filePath(QStringLiteral("tall.png"));
    // The image is 600 pixels tall, so if it were loaded the document would be taller than the
    // 300-pixel bound checked below.
    QImage tall(40, 600, QImage::Format_RGB32);
    tall.fill(Qt::red);
    ASSERT_TRUE(tall.save(imagePath));
    QTcpServer server;
    // Any try to fetch a remote resource would show up as a pending connection on this local port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

    const QString html =
        QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1/style.css\"></head><body>"
                       "<p>Read <a href=\"%1/more\">more here</a></p>"
                       "<img src=\"%1/pixel.png\"><img src=\"file://%2\"><img src=\"%2\">"
                       "</body></html>")
            .arg(remote, imagePath);
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A"), html), settings(true, false, false, 0));
    auto* view = page->contentWidget()->findChild<HtmlView*>();
    ASSERT_NE(view, nullptr);
    // Grabbing forces layout and painting, so any resource loading would already have been tried.
    view->grab(); // lay out and paint everything, images included
    test::expectQuietFor(200ms);

    EXPECT_FALSE(server.hasPendingConnections());
    // A document under 300 pixels tall shows the tall local image was not put into the layout.
    EXPECT_LT(view->document()->size().height(), 300) << "the local image was loaded";
    // Asking the view directly for the remote image must also yield an invalid QVariant.
    EXPECT_FALSE(
        view->loadResource(QTextDocument::ImageResource, QUrl(remote + "/pixel.png")).isValid());
    const QImage stored =
        view->document()
            ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(imagePath))
            .value<QImage>();
    // Whatever the document holds under the local file's URL is not the 40x600 image from disk.
    EXPECT_NE(stored.size(), tall.size());

    // Clicking the link reports it and goes nowhere.
    QSignalSpy clicked(view, &QTextBrowser::anchorClicked);
    QTextCursor cursor = view->document()->find(QStringLiteral("more here"));
    ASSERT_FALSE(cursor.isNull());
    // Moves the cursor two characters into the link text so the click point lies inside the anchor
    // and not on its edge.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint at = view->cursorRect(cursor).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked.count(), 1);
    // The source stays empty, so the view did not navigate, and the text is still in place.
    EXPECT_TRUE(view->source().isEmpty());
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("Read more here")));
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST_F(NotificationViewTest, MarqueeSlidesTitleAndDescriptionTogetherRightToLeft) {
    NotificationWindowConfigModel s = settings(true, false, false, 0);
    s.marquee = true;
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("Moving"), QStringLiteral("<p>text</p>")), s);
    auto* marquee = page->contentWidget()->findChild<MarqueeAnimation*>();
    ASSERT_NE(marquee, nullptr);
    QWidget* content = marquee->content();
    ASSERT_NE(content, nullptr);
    EXPECT_NE(content->findChild<QLabel*>(), nullptr);   // the title
    EXPECT_NE(content->findChild<HtmlView*>(), nullptr); // the description
    // A loop count of -1 makes the animation repeat without end.
    EXPECT_EQ(marquee->animation()->loopCount(), -1);

    const int width = marquee->width();
    ASSERT_GT(width, 0);
    // The offset falls linearly from 1.0 at 0 ms by 0.1 each 500 ms: 2500 ms gives 0.5, 5000 ms
    // gives 0.0 and 9000 ms gives -0.8. The content's x is that fraction of the width, truncated
    // toward zero, and it never moves vertically.
    const std::pair<int, double> steps[] = {{0, 1.0}, {2500, 0.5}, {5000, 0.0}, {9000, -0.8}};
    for (const auto& [ms, offset] : steps) {
        marquee->animation()->setCurrentTime(ms);
        EXPECT_NEAR(marquee->offset(), offset, 1e-9) << ms;
        EXPECT_EQ(content->x(), static_cast<int>(offset * width)) << ms;
        EXPECT_EQ(content->y(), 0);
    }
    // The next period starts over from the right.
    marquee->animation()->setCurrentTime(MarqueeAnimation::kPeriodMs + 1000);
    // 1000 ms into the next period gives 1.0 - 1000/5000 = 0.8, the same as 1000 ms into the
    // first.
    EXPECT_NEAR(marquee->offset(), 0.8, 1e-9);
}

namespace {

// How deep the document's frames (tables) nest.
int frameDepth(const QTextFrame* frame) {
    // The root frame counts as one level, so a document with a single table returns 2.
    int deepest = 0;
    for (const QTextFrame* child : frame->childFrames())
        deepest = std::max(deepest, frameDepth(child));
    return deepest + 1;
}

// The text of each fragment with what the eye sees of it.
QStringList looks(const QTextDocument& document) {
    // Builds one line per block (indent, list style, whether it is in a table) and one line per
    // fragment (weight, italic, underline, strike-out, colour, point size, link target, image
    // flag), so comparing two lists compares what is shown, not the markup.
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        out << QStringLiteral("[block indent=%1 list=%2 table=%3]")
                   .arg(block.blockFormat().indent())
                   .arg(block.textList() ? block.textList()->format().style() : 0)
                   .arg(QTextCursor(block).currentTable() != nullptr);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            out << QStringLiteral("%1|w%2 i%3 u%4 s%5 %6 %7 %8 %9")
                       .arg(fragment.text())
                       .arg(f.fontWeight())
                       .arg(f.fontItalic())
                       .arg(f.fontUnderline())
                       .arg(f.fontStrikeOut())
                       .arg(f.foreground().color().name())
                       .arg(f.fontPointSize())
                       .arg(f.anchorHref())
                       .arg(f.isImageFormat());
        }
    }
    return out;
}

} // namespace

// The description reaches the text engine reduced: ordinary markup looks as
// it did when it was handed over as it is.
TEST(NotificationViewDescription, OrdinaryDescriptionsLookAsBefore) {
    // The samples cover plain text with an entity and a newline, a link, a full page with head and
    // inline styles, bulleted and lettered lists, a table with font tags, and an image with quote,
    // rule, preformatted text and entities.
    const char* descriptions[] = {
        "Gale warning for the coast &amp; the islands.\nStay indoors.",
        "<p>Read this <a href=\"https://x.test/\">first</a></p>",
        "<html><head><title>Alert</title><meta charset=\"utf-8\"></head><body>"
        "<h2 style=\"color:#b00020\">Severe weather</h2><p style=\"margin:0 0 6px 0\">Winds of "
        "<b>90 km/h</b> in the <a href=\"https://a.test/z/1\">north</a> from <i>18:00</i>."
        "<br>Secure <u>loose</u> objects.</p></body></html>",
        "<ul><li>Stay indoors<li>Keep away from <span style=\"color:#0055aa\">trees</span></ul>"
        "<ol type=\"a\"><li>one</li><li>two</li></ol>",
        "<table border=\"1\" cellpadding=\"2\"><tr><th>Zone</th><th>Level</th></tr>"
        "<tr><td>North</td><td><font color=\"red\" size=\"+1\">High</font></td></tr></table>",
        "<div align=\"center\"><img src=\"https://a.test/map.png\" width=\"120\" height=\"80\" "
        "alt=\"map\"></div><blockquote>Quoted <s>old</s> <sub>1</sub><sup>2</sup></blockquote>"
        "<hr><pre>  code\n    indented</pre>&copy; 2025 &lt;Agency&gt;",
    };
    for (const char* description : descriptions) {
        SCOPED_TRACE(description);
        const QString html = QString::fromUtf8(description);
        // Both documents are the same document type, so resource handling is the same and only the
        // markup differs.
        PackagedResourcesDocument before;
        before.setHtml(html);
        PackagedResourcesDocument after;
        after.setHtml(safeHtmlSubset(html));
        EXPECT_EQ(after.toPlainText(), before.toPlainText());
        EXPECT_EQ(looks(after), looks(before));
    }
}

// Markup built to stall the text engine (seconds to minutes as it was) reaches
// it cut down: the work the engine is given is bounded, and what was cut off
// ends with an ellipsis.
TEST_F(NotificationViewTest, HostileDescriptionsReachTheTextEngineBounded) {
    auto repeated = [](const char* piece, int count) {
        return QString::fromLatin1(piece).repeated(count);
    };
    struct Case {
        const char* what;
        QString description;
        bool cut;
    };
    // One paragraph opens 1000 bold elements, each with its own id, and 1000 more paragraphs
    // follow, so that formatting is carried into every one of them.
    QString reopened = QStringLiteral("<p>");
    for (int i = 0; i < 1000; ++i)
        reopened += QStringLiteral("<b id=%1>").arg(i);
    // cut tells whether the shown text must end with an ellipsis; the nested tables are only
    // limited in depth, and their short text keeps no ellipsis.
    const Case cases[] = {
        {"100000 nested div (1.2 MB)", repeated("<div>", 100000) + "x" + repeated("</div>", 100000),
         true},
        {"one 1 MB word", QString(1 << 20, QLatin1Char('a')), true},
        {"300 KB of text", repeated("lorem ipsum dolor sit amet ", 300000 / 27), true},
        {"100 nested tables", repeated("<table><tr><td>x", 100), false},
        {"formatting reopened in every paragraph", reopened + repeated("<p>x", 1000), true},
        {"20000 styled spans",
         repeated("<span style=\"color:red;font-size:14px\">ab</span> ", 20000), true},
        {"5000 table rows", "<table>" + repeated("<tr><td>a</td><td>b</td></tr>", 5000), true},
    };
    using namespace html_subset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationWindow* page = showAlert(test::alertItem(QStringLiteral("A"), c.description),
                                             settings(true, false, false, 0));
        auto* view = page->contentWidget()->findChild<HtmlView*>();
        ASSERT_NE(view, nullptr);
        const QTextDocument* document = view->document();
        // Allows kMaxTextChars, one extra character for each kMaxWordChars-long piece, and two
        // more.
        EXPECT_LE(document->characterCount(), kMaxTextChars + kMaxTextChars / kMaxWordChars + 2);
        EXPECT_LE(document->blockCount(), kMaxElements + 1);
        // One more than kMaxTableDepth because frameDepth counts the root frame.
        EXPECT_LE(frameDepth(document->rootFrame()), kMaxTableDepth + 1);
        // U+2026 is the horizontal ellipsis that marks cut-off text.
        EXPECT_EQ(view->toPlainText().endsWith(QChar(0x2026)), c.cut);
        // Even a cut-down description must still lay out to a nonzero height.
        EXPECT_GT(view->height(), 0);
        navigator->pop();
    }
}

TEST_F(NotificationViewTest, ScreenReadersHearTheAlertOnceWithItsTitleAndPlainDescription) {
    NotificationWindow* page = showAlert(
        test::alertItem(QStringLiteral("Flood warning"),
                        QStringLiteral("<p>Leave the <b>lower town</b> now."
                                       "<img src=\"qrc:/none.png\"></p><p>Roads closed.</p>")),
        settings(true, true, false, 125));
    ASSERT_NE(page, nullptr);

    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(page);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Flood warning"));
    // The description is read as plain text: bold is dropped, the image adds nothing, and the two
    // paragraphs are joined by a newline.
    EXPECT_EQ(alert->text(QAccessible::Description),
              QStringLiteral("Leave the lower town now.\nRoads closed."));
    // Shown again (the pop-up hidden and brought back): announced again.
    QSignalSpy announced(page, &NotificationWindow::announced);
    // The spy is made after the first announcement, so hiding and showing again must add exactly
    // one.
    navigator->hide();
    navigator->show();
    EXPECT_EQ(announced.count(), 1);

    QAccessibleInterface* close = QAccessible::queryAccessibleInterface(page->closeButton());
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->role(), QAccessible::Button);
    EXPECT_EQ(close->text(QAccessible::Name), QStringLiteral("Close"));

    // The countdown ticks every second but its name changes once a minute.
    QLabel* countdown = page->countdownLabel();
    // Minutes round up: 125 s is 2.08 minutes and is spoken as 3.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(countdown)->text(QAccessible::Name),
              QStringLiteral("Closes in 3 minutes"));
    // (A label with an accessible name of its own does not report its text
    // changes to assistive technology.)
    QStringList spoken;
    for (int tick = 0; tick < 5; ++tick) { // 125 s down to 120 s
        page->setCountDown();
        spoken << countdown->accessibleName();
    }
    // Five ticks take 125 s to 120 s.
    EXPECT_EQ(countdown->text(), QStringLiteral("Countdown: 00:02:00"));
    // After each tick the name reads 124 to 121 s as 3 minutes, and 120 s as 2 minutes.
    EXPECT_EQ(
        spoken,
        QStringList({QStringLiteral("Closes in 3 minutes"), QStringLiteral("Closes in 3 minutes"),
                     QStringLiteral("Closes in 3 minutes"), QStringLiteral("Closes in 3 minutes"),
                     QStringLiteral("Closes in 2 minutes")}));

    // The next item on the same page is announced too; the same one is not again.
    test::queueShowing(test::alertItem(QStringLiteral("All clear")),
                       settings(true, true, false, 125));
    // notifyListeners hands the newly queued item to the page already shown; its new title gets
    // announced again.
    NotificationQueue::instance().notifyListeners();
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("All clear"));
    EXPECT_EQ(announced.count(), 2);
    // A second notification with the same item does not announce again.
    NotificationQueue::instance().notifyListeners();
    EXPECT_EQ(announced.count(), 2);
}
