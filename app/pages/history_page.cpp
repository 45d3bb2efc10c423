#include "pages/history_page.h"

#include "components/busy_indicator.h"
#include "components/button_component.h"
#include "components/history_table.h"
#include "pages/page_header.h"
#include "platform/window_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

namespace vestrel {

namespace {

constexpr int kGapAboveClose = 27;

QWidget* buildLoadingView() {
    auto* view = new QWidget();
    auto* column = new QVBoxLayout(view);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(16);
    auto* spinner = new BusyIndicator(view);
    spinner->setFixedSize(60, 60);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("Please wait..."), view);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return view;
}

// Loads the rows; a failure is reported and leaves the view model's rows as
// they were. Touches only the view model, which outlives the page.
QCoro::Task<> loadRows(NotificationViewModel& viewModel) {
    try {
        co_await viewModel.getRssHistoryItems();
    } catch (...) {
        LoggingFacility::instance().handle(std::current_exception());
    }
}

} // namespace

History::History(ServiceRegistry& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services) {
    setObjectName(QStringLiteral("/history"));
    usePageBackground(this);

    // The header and the rows scroll in what the window leaves above the
    // Close button, which is always in view whatever the window's height.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(0);
    column->addWidget(pageHeader(QStringLiteral("History"), content));
    m_bodySlot = new QVBoxLayout();
    m_bodySlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bodySlot, 1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 16);
    page->setSpacing(0);
    page->addWidget(verticalScrollArea(content, this), 1);
    page->addSpacing(kGapAboveClose);
    m_closeButton = new ButtonComponent(
        QStringLiteral("Close"), [] { WindowManager::instance().hide(); }, this);
    page->addWidget(m_closeButton, 0, Qt::AlignHCenter);

    // The rows change only through a load, but the page follows the view
    // model as long as it lives.
    connect(&m_services.get<NotificationViewModel>(), &ChangeNotifier::changed, this,
            [this] { build(); });

    getHistory();
}

void History::getHistory() {
    NotificationViewModel& viewModel = m_services.get<NotificationViewModel>();
    isLoading = true;
    build();
    spawn(this, loadRows(viewModel), [this] {
        isLoading = false;
        build();
    });
}

void History::build() {
    if (isLoading) {
        if (m_shown != Body::Loading)
            setBody(buildLoadingView(), Body::Loading);
        return;
    }
    std::vector<RSSHistoryItemTableData> rows =
        m_services.get<NotificationViewModel>().historyItems();
    if (rows.empty()) {
        if (m_shown != Body::Empty)
            setBody(buildEmptyHistoryTable(), Body::Empty);
        return;
    }
    if (m_shown == Body::Rows && rows == m_shownRows)
        return;
    m_shownRows = rows;
    // The page around the table scrolls; the table itself is as tall as its rows.
    auto* table = new HistoryTable(std::move(rows));
    setBody(table, Body::Rows);
    m_table = table;
}

void History::setBody(QWidget* body, Body kind) {
    while (QLayoutItem* item = m_bodySlot->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    m_loading = nullptr;
    m_table = nullptr;
    m_empty = nullptr;
    if (kind != Body::Rows)
        m_shownRows.clear();

    m_shown = kind;
    if (kind == Body::Loading)
        m_loading = body;
    if (kind == Body::Empty)
        m_empty = static_cast<QTableView*>(body);
    // A table keeps its height; the space below it stays empty.
    m_bodySlot->addWidget(body, kind == Body::Loading ? 1 : 0);
    if (kind != Body::Loading)
        m_bodySlot->addStretch(1);
}

} // namespace vestrel
