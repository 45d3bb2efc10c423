// The History page: loading state, the rows of history.db in pages of ten,
// the date format, the header-only table, and Close.
#include "components/busy_indicator.h"
#include "components/button_component.h"
#include "components/history_table.h"
#include "pages/history_page.h"
#include "platform/window_manager.h"
#include "repository/history_repository.h"
#include "service_registry.h"
#include "view_models/notification_view_model.h"

#include "support/test_env.h"
#include "support/test_services.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace vestrel;
using namespace std::chrono;

namespace {

// 2025-03-04T08:15:00Z
constexpr sys_seconds kBase = sys_days{2025y / March / 4} + 8h + 15min;

Instant utcAt(milliseconds sinceBase) {
    return {kBase + duration_cast<microseconds>(sinceBase), true};
}

RSSHistoryItemTableCompanion historyRow(int n, std::optional<Instant> pubDate) {
    RSSHistoryItemTableCompanion row;
    row.rssUrl = QStringLiteral("https://feeds.example.test/a.xml");
    if (pubDate)
        row.rssPubDate = *pubDate;
    row.rssGuid = QStringLiteral("guid-%1").arg(n);
    row.rssTitle = QStringLiteral("Alert %1").arg(n);
    row.retrievedDate = utcAt(minutes(n));
    row.action = QStringLiteral("displayed");
    row.channel = qint64(1);
    return row;
}

QStringList headerLabels(const QTableView* view) {
    QStringList labels;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        labels << view->model()->headerData(c, Qt::Horizontal).toString();
    return labels;
}

QString cell(const QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

class HistoryPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoggingFacility::instance().clearHistory();
        test::addAppServices(services);
        window = std::make_unique<QWidget>();
        WindowManager::instance().attach(window.get());
    }
    void TearDown() override { WindowManager::instance().attach(nullptr); }

    void save(const RSSHistoryItemTableCompanion& row) {
        test::run(HistoryRepository::instance().saveHistoryItem(row));
    }

    // A page in the window, loaded.
    History* openLoaded() {
        auto* page = new History(services, window.get());
        QElapsedTimer clock;
        clock.start();
        while (page->isLoading && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(page->isLoading) << "the load did not end";
        return page;
    }

    test::DataDir data;
    ServiceRegistry services;
    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(HistoryPageTest, ShowsOnlyTheWaitingStateWhileLoading) {
    save(historyRow(1, utcAt(0s)));
    History page(services);
    // The load has started and nothing else is on the page before it ends.
    EXPECT_TRUE(page.isLoading);
    ASSERT_NE(page.loadingView(), nullptr);
    const auto* spinner = page.loadingView()->findChild<BusyIndicator*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->size(), QSize(60, 60));
    const auto* text = page.loadingView()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Please wait...");
    EXPECT_EQ(page.table(), nullptr);
    EXPECT_EQ(page.emptyTable(), nullptr);
    EXPECT_EQ(page.findChildren<QTableView*>().size(), 0);
    ASSERT_NE(page.closeButton(), nullptr);
    EXPECT_EQ(page.closeButton()->text(), "Close");
}

TEST_F(HistoryPageTest, PagesThroughTheRowsTenAtATimeNewestFirst) {
    // 23 rows saved with publication times out of order: row n is published
    // (n * 7 mod 23) minutes after the base.
    for (int n = 0; n < 23; ++n)
        save(historyRow(n, utcAt(minutes((n * 7) % 23))));
    History* page = openLoaded();
    ASSERT_NE(page->table(), nullptr);
    HistoryTable* table = page->table();
    EXPECT_EQ(page->loadingView(), nullptr);
    EXPECT_EQ(headerLabels(table->view()),
              QStringList({"Received Date", "Title", "PubDate", "Action", "GUID"}));
    EXPECT_EQ(table->view()->selectionMode(), QAbstractItemView::NoSelection);

    // Row n is published (7n mod 23) minutes after the base: minute 22 is
    // row 13, minute 12 row 5, minute 2 row 20.
    enum Move { None, Next, Previous };
    struct Step {
        const char* after;
        Move move;
        int rows;
        QString range;
        bool previous;
        bool next;
        QString firstGuid;
    };
    const Step steps[] = {
        {"opening", None, 10, QStringLiteral("1\u201310 of 23"), false, true, "guid-13"},
        {"next", Next, 10, QStringLiteral("11\u201320 of 23"), true, true, "guid-5"},
        {"next", Next, 3, QStringLiteral("21\u201323 of 23"), true, false, "guid-20"},
        {"next on the last page", Next, 3, QStringLiteral("21\u201323 of 23"), true, false,
         "guid-20"},
        {"previous", Previous, 10, QStringLiteral("11\u201320 of 23"), true, true, "guid-5"},
    };
    for (const Step& step : steps) {
        if (step.move == Next)
            QTest::mouseClick(table->nextButton(), Qt::LeftButton);
        if (step.move == Previous)
            QTest::mouseClick(table->previousButton(), Qt::LeftButton);
        EXPECT_EQ(table->view()->model()->rowCount(), step.rows) << step.after;
        EXPECT_EQ(table->rangeLabel()->text(), step.range) << step.after;
        EXPECT_EQ(table->previousButton()->isEnabled(), step.previous) << step.after;
        EXPECT_EQ(table->nextButton()->isEnabled(), step.next) << step.after;
        EXPECT_EQ(cell(table->view(), 0, 4), step.firstGuid) << step.after;
    }
    // Every row, the newest publication first.
    const std::vector<RSSHistoryItemTableData>& sorted = table->source().rows();
    ASSERT_EQ(sorted.size(), 23u);
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GT(*sorted[i - 1].rssPubDate, *sorted[i].rssPubDate) << "row " << i;
}

TEST_F(HistoryPageTest, ShowsLocalTimeWithTwoBlanksAndTheRowsCells) {
    test::ZoneGuard zone("Europe/Berlin");
    RSSHistoryItemTableCompanion row = historyRow(1, utcAt(0s));
    row.retrievedDate = utcAt(62900ms); // 08:16:02.9 UTC
    row.action = QStringLiteral("ignored");
    save(row);
    RSSHistoryItemTableCompanion bare;
    bare.channel = qint64(1);
    save(bare);

    History* page = openLoaded();
    ASSERT_NE(page->table(), nullptr);
    const QTableView* view = page->table()->view();
    ASSERT_EQ(view->model()->rowCount(), 2);
    // The row without a publication time stays where it is: saved last, it
    // comes first in the view model's order and last once reversed.
    EXPECT_EQ(cell(view, 0, 0), "2025/03/04  09:16:02");
    EXPECT_EQ(cell(view, 0, 1), "Alert 1");
    EXPECT_EQ(cell(view, 0, 2), "2025/03/04  09:15:00");
    EXPECT_EQ(cell(view, 0, 3), "ignored");
    EXPECT_EQ(cell(view, 0, 4), "guid-1");
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(cell(view, 1, c), "") << "column " << c;
}

TEST_F(HistoryPageTest, EmptyHistoryShowsTheHeaderOnlyTable) {
    History* page = openLoaded();
    ASSERT_NE(page->emptyTable(), nullptr);
    EXPECT_EQ(page->table(), nullptr);
    EXPECT_EQ(headerLabels(page->emptyTable()),
              QStringList({"Date", "Title", "PubDate", "Action", "GUID"}));
    EXPECT_EQ(page->emptyTable()->model()->rowCount(), 0);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("rowRange")), nullptr);
    EXPECT_EQ(page->findChild<QToolButton*>(QStringLiteral("nextPage")), nullptr);
}

// A damaged history file is moved aside and replaced: the page shows the empty
// history of the new file, and the move is reported.
TEST_F(HistoryPageTest, DamagedHistoryIsReportedAndShowsTheHeaderOnlyTable) {
    data.write(QStringLiteral("history.db"), QByteArray(4096, 'x'));
    History* page = openLoaded();
    EXPECT_NE(page->emptyTable(), nullptr);
    EXPECT_EQ(page->table(), nullptr);
    EXPECT_FALSE(test::recordsContaining(QStringLiteral("moved aside")).empty());
}

TEST_F(HistoryPageTest, PageClosedWhileLoadingIsLeftAlone) {
    for (int n = 0; n < 3; ++n)
        save(historyRow(n, utcAt(minutes(n))));
    auto* page = new History(services, window.get());
    delete page;
    // The load still ends and fills the view model; nothing touches the page.
    NotificationViewModel& viewModel = services.get<NotificationViewModel>();
    QElapsedTimer clock;
    clock.start();
    while (viewModel.storedHistoryItems.empty() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(viewModel.storedHistoryItems.size(), 3u);
}

TEST_F(HistoryPageTest, CloseHidesTheWindowAndKeepsThePage) {
    History* page = openLoaded();
    window->show();
    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(page->parent(), window.get());
}

// At the requested 1050 x 800 (a client area of 775 under a title bar) and on
// a 768-high display (640), the page fits its window and Close is in view.
TEST_F(HistoryPageTest, CloseStaysInViewAtEveryWindowHeight) {
    for (int n = 1; n <= 23; ++n)
        save(historyRow(n, utcAt(minutes(n))));
    History* page = openLoaded();
    ASSERT_NE(page->table(), nullptr);
    for (const QSize client : {QSize(1050, 775), QSize(1138, 615), QSize(800, 400)}) {
        window->resize(client);
        page->resize(client);
        window->show();
        // Layouts still pending are done before anything is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_LE(page->minimumSizeHint().height(), client.height()) << client.height();
        const QRect close(page->closeButton()->mapTo(page, QPoint(0, 0)),
                          page->closeButton()->size());
        EXPECT_TRUE(page->rect().contains(close))
            << client.height() << ": Close at " << close.y() << "+" << close.height();
        EXPECT_TRUE(page->closeButton()->isVisible());
    }
    window->hide();
}
