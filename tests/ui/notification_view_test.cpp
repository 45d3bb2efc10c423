// The alert page: countdown, Close button, dismissal, auto-close, the HTML
// description and the marquee.
#include "alert_fixture.h"

#include "components/button_component.h"
#include "components/marquee_animation.h"
#include "navigation/navigator.h"
#include "navigation/routes.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "views/notification_view.h"

#include "support/test_env.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QVariantAnimation>

#include <climits>
#include <limits>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

class NotificationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        auto* page = qobject_cast<NotificationWindow*>(navigator->push(Routes::kNotification));
        QCoreApplication::processEvents();
        return page;
    }

    int dismissals() const {
        return static_cast<int>(
            test::recordsContaining(QStringLiteral("Dismissing notification window")).size());
    }

    test::DataDir dir;
    ServiceRegistry services;
    std::unique_ptr<Navigator> navigator;
};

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
        navigator->pop();
    }

    // Without any window settings: no Close button, no countdown, no timers.
    NotificationWindow* bare = showAlert(test::alertItem(QStringLiteral("B")), std::nullopt);
    EXPECT_FALSE(bare->closeButton()->isVisibleTo(bare));
    EXPECT_FALSE(bare->countdownLabel()->isVisibleTo(bare));
    EXPECT_FALSE(bare->autoCloseTimer);
    EXPECT_FALSE(bare->countdownTimer);
}

TEST_F(NotificationViewTest, CountdownRunsDownToZeroAndStopsWithoutClosing) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(false, true, false, 2));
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
    EXPECT_EQ(navigator->topPage(), page);
    EXPECT_EQ(dismissals(), 0);
}

TEST_F(NotificationViewTest, DismissesOnceAndAsksForTheNextItemOnce) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(true, false, false, 0));
    NotificationQueue& queue = NotificationQueue::instance();
    test::PassCounter counter(queue);

    // Close pressed twice, then the window's close button, all before the
    // page is gone: one dismissal.
    ButtonComponent* close = page->closeButton();
    close->click();
    close->click();
    emit WindowManager::instance().closeRequested();
    QCoreApplication::processEvents();

    EXPECT_EQ(dismissals(), 1);
    EXPECT_EQ(test::recordsContaining(QStringLiteral("(close button)")).size(), 1u);
    EXPECT_EQ(counter.passes, 1);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(queue.currentNotification);
    EXPECT_FALSE(queue.isDisplayingNotification);
    EXPECT_TRUE(queue.windowConfig) << "the settings of the last item stay";
}

// The pop-up takes the focus when it appears: a key typed into another program
// at that moment must not dismiss the alert unread. Tab leads to Close, where
// Space or Enter does.
TEST_F(NotificationViewTest, KeysDismissOnlyOnceTheFocusIsOnClose) {
    navigator->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(navigator.get()));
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
        for (const Qt::Key typed : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(QApplication::focusWidget(), typed);
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissals(), expected) << "a stray key dismissed the alert";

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
    QPointer<NotificationWindow> page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(true, false, false, 0));
    NotificationQueue& queue = NotificationQueue::instance();
    test::run(queue.addNotifications({test::alertItem(QStringLiteral("B"))}));
    ASSERT_EQ(queue.queue.size(), 1u);

    page->closeButton()->click();
    ASSERT_TRUE(queue.isProcessing) << "the pass waits for the history save";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue.isProcessing; }, 5000));
    ASSERT_TRUE(queue.currentNotification);
    EXPECT_EQ(queue.currentNotification->title, QStringLiteral("B"));
    EXPECT_EQ(dismissals(), 1);
}

TEST_F(NotificationViewTest, AutoCloseDismissesAfterItsInterval) {
    NotificationWindow* page =
        showAlert(test::alertItem(QStringLiteral("A")), settings(false, false, true, 1));
    EXPECT_FALSE(page->countdownLabel()->isVisibleTo(page));
    test::PassCounter counter(NotificationQueue::instance());

    EXPECT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1; }, 3000));
    EXPECT_EQ(test::recordsContaining(QStringLiteral("Dismissing notification window (auto close)"))
                  .size(),
              1u);
    EXPECT_EQ(counter.passes, 1);
}

TEST_F(NotificationViewTest, AutoCloseIntervalIsHeldWithinWhatTheTimerCanWait) {
    constexpr int kLongest = INT_MAX / 1000 * 1000;
    struct Case {
        std::int64_t interval;
        int timerMs;
    };
    for (const Case c : {Case{0, 1000}, Case{-5, 1000}, Case{9223372036854776, kLongest},
                         Case{std::numeric_limits<std::int64_t>::max(), kLongest}}) {
        SCOPED_TRACE(c.interval);
        LoggingFacility::instance().clearHistory();
        NotificationWindow* page = showAlert(test::alertItem(QStringLiteral("A")),
                                             settings(false, true, true, c.interval));
        ASSERT_TRUE(page->autoCloseTimer);
        EXPECT_TRUE(page->autoCloseTimer->isActive());
        EXPECT_EQ(page->autoCloseTimer->interval(), c.timerMs);
        EXPECT_EQ(page->remainingTime, std::chrono::seconds(c.timerMs / 1000));
        if (c.timerMs == kLongest) {
            QTest::qWait(200);
            EXPECT_EQ(navigator->topPage(), page);
            EXPECT_EQ(dismissals(), 0);
            navigator->pop();
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return navigator->depth() == 1; }, 3000));
            EXPECT_EQ(dismissals(), 1);
        }
    }
}

TEST_F(NotificationViewTest, WithoutCurrentItemShowsTheErrorLines) {
    NotificationWindow* page = showAlert(std::nullopt, settings(true, false, false, 0));
    QStringList texts;
    for (const QLabel* label : page->contentWidget()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts,
              QStringList({QStringLiteral("Error!!!"), QStringLiteral("No rss to display")}));
    const QLabel* first = page->contentWidget()->findChildren<QLabel*>().front();
    EXPECT_EQ(first->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(first->font().bold());
}

TEST_F(NotificationViewTest, DescriptionLoadsNothingFromOutsideAndLinksAreInert) {
    // A tall local image and a listening server that must never be contacted.
    QTemporaryDir temp;
    const QString imagePath = temp.filePath(QStringLiteral("tall.png"));
    QImage tall(40, 600, QImage::Format_RGB32);
    tall.fill(Qt::red);
    ASSERT_TRUE(tall.save(imagePath));
    QTcpServer server;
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
    view->grab(); // lay out and paint everything, images included
    QTest::qWait(200);

    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_LT(view->document()->size().height(), 300) << "the local image was loaded";
    EXPECT_FALSE(
        view->loadResource(QTextDocument::ImageResource, QUrl(remote + "/pixel.png")).isValid());
    const QImage stored =
        view->document()
            ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(imagePath))
            .value<QImage>();
    EXPECT_NE(stored.size(), tall.size());

    // Clicking the link reports it and goes nowhere.
    QSignalSpy clicked(view, &QTextBrowser::anchorClicked);
    QTextCursor cursor = view->document()->find(QStringLiteral("more here"));
    ASSERT_FALSE(cursor.isNull());
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint at = view->cursorRect(cursor).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked.count(), 1);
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
    EXPECT_EQ(marquee->animation()->loopCount(), -1);

    const int width = marquee->width();
    ASSERT_GT(width, 0);
    const std::pair<int, double> steps[] = {{0, 1.0}, {2500, 0.5}, {5000, 0.0}, {9000, -0.8}};
    for (const auto& [ms, offset] : steps) {
        marquee->animation()->setCurrentTime(ms);
        EXPECT_NEAR(marquee->offset(), offset, 1e-9) << ms;
        EXPECT_EQ(content->x(), static_cast<int>(offset * width)) << ms;
        EXPECT_EQ(content->y(), 0);
    }
    // The next period starts over from the right.
    marquee->animation()->setCurrentTime(MarqueeAnimation::kPeriodMs + 1000);
    EXPECT_NEAR(marquee->offset(), 0.8, 1e-9);
}
