/*
 * Shows RSS history items in a read-only table with pages. HistoryTableData holds every row,
 * sorted once at construction, and turns each into five display strings. HistoryPageModel is a
 * window of at most kRowsPerPage of those rows, starting at m_first, and forwards each lookup to
 * the full model with that offset. HistoryTable shows the window in a view as tall as its rows.
 * Its previous and next buttons call showPageAt, which also sets the range text and enables the
 * buttons. buildEmptyHistoryTable gives a header-only table with the same look.
 */
#include "components/history_table.h"

#include "utils/sorting_by_dates.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vestrel {

namespace {

constexpr int kHeaderHeight = 56;
constexpr int kRowHeight = 48;

// A missing field shows as an empty cell.
QString textOf(const std::optional<QString>& value) {
    return value.value_or(QString());
}

// A table view as both history tables use it: no selection, no editing, no
// row numbers, and as tall as its rows so that the page, not the table, scrolls.
QTableView* plainTableView(QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFocusPolicy(Qt::NoFocus);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->setShowGrid(false);
    // No vertical scroll bar: the height is fitted to the rows, and the page around the table
    // scrolls.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = view->horizontalHeader();
    header->setFixedHeight(kHeaderHeight);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    return view;
}

void fitHeightToRows(QTableView* view, int rows) {
    // For example, 10 rows and a 1-pixel frame give 56 + 10 × 48 + 2 = 538 pixels.
    view->setFixedHeight(kHeaderHeight + rows * kRowHeight + 2 * view->frameWidth());
}

} // namespace

// --- HistoryTableData --------------------------------------------------------

HistoryTableData::HistoryTableData(std::vector<RSSHistoryItemTableData> rows, QObject* parent)
    : QAbstractTableModel(parent)
    , m_rows(sortRssItemsHistory(std::move(rows))) {}

QStringList HistoryTableData::columnLabels() {
    return {QStringLiteral("Received Date"), QStringLiteral("Title"), QStringLiteral("PubDate"),
            QStringLiteral("Action"), QStringLiteral("GUID")};
}

QString HistoryTableData::dateText(const std::optional<Instant>& instant) {
    if (!instant)
        return {};
    // Shown in local time, with two spaces between date and time.
    return instant->toLocal().toQDateTime().toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
}

HistoryTableData::Cells HistoryTableData::getRow(int index) const {
    // at() throws on a bad index, so callers check the range first, as data() does.
    const RSSHistoryItemTableData& row = m_rows.at(static_cast<size_t>(index));
    return {dateText(row.retrievedDate), textOf(row.rssTitle), dateText(row.rssPubDate),
            textOf(row.action), textOf(row.rssGuid)};
}

int HistoryTableData::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int HistoryTableData::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant HistoryTableData::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    // The tooltip gets the same text as the cell, so a value cut off by the column can still be
    // read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // Cells come in columnLabels order: received date, title, publication date, action, GUID.
    return getRow(index.row())[static_cast<size_t>(index.column())];
}

QVariant HistoryTableData::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return {};
    return columnLabels().at(section);
}

Qt::ItemFlags HistoryTableData::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// --- HistoryPageModel --------------------------------------------------------

// One page of a HistoryTableData: the rows from `first`, at most a page of them.
class HistoryPageModel : public QAbstractTableModel {
public:
    HistoryPageModel(const HistoryTableData& source, QObject* parent)
        : QAbstractTableModel(parent)
        , m_source(source) {}

    // A reset and not a data change, because the row count as well as every visible row may
    // differ.
    void setFirst(int first) {
        beginResetModel();
        m_first = first;
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid())
            return 0;
        // The last page shows only what is left, and a start past the end gives zero rather than a
        // negative count.
        return std::clamp(m_source.rowCount() - m_first, 0, HistoryTable::kRowsPerPage);
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return m_source.columnCount(parent);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        // A row of this page maps to row m_first + row of the full model, which makes its own
        // range checks.
        return m_source.data(m_source.index(m_first + index.row(), index.column()), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        return m_source.headerData(section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    // Held by reference. HistoryTable creates the source first, and both are its children.
    const HistoryTableData& m_source;
    int m_first = 0;
};

// --- HistoryTable ------------------------------------------------------------

HistoryTable::HistoryTable(std::vector<RSSHistoryItemTableData> rows, QWidget* parent)
    : QWidget(parent) {
    // The sort happens in HistoryTableData's constructor, so pages always cut one fixed order.
    m_data = new HistoryTableData(std::move(rows), this);
    m_page = new HistoryPageModel(*m_data, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_view = plainTableView(this);
    m_view->setModel(m_page);
    QHeaderView* header = m_view->horizontalHeader();
    // Dates and action take the width of their contents; title and GUID share what remains.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    column->addWidget(m_view);

    auto* footer = new QWidget(this);
    footer->setFixedHeight(kRowHeight + 8);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(8);
    row->addStretch(1);
    m_range = new QLabel(footer);
    m_range->setObjectName(QStringLiteral("rowRange"));
    row->addWidget(m_range);
    row->addSpacing(24);
    m_previous = new QToolButton(footer);
    m_previous->setObjectName(QStringLiteral("previousPage"));
    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setAutoRaise(true);
    m_previous->setToolTip(QStringLiteral("Previous page"));
    connect(m_previous, &QToolButton::clicked, this, [this] { showPreviousPage(); });
    row->addWidget(m_previous);
    m_next = new QToolButton(footer);
    m_next->setObjectName(QStringLiteral("nextPage"));
    m_next->setArrowType(Qt::RightArrow);
    m_next->setAutoRaise(true);
    m_next->setToolTip(QStringLiteral("Next page"));
    connect(m_next, &QToolButton::clicked, this, [this] { showNextPage(); });
    row->addWidget(m_next);
    column->addWidget(footer);

    // Starts on the first page, which also sets the height, range text and button states.
    showPageAt(0);
}

QString HistoryTable::rangeText(int first, int shown, int total) {
    // For example, first 0, shown 10 and total 23 give "1–10 of 23". first is counted from zero,
    // hence the + 1.
    return QStringLiteral("%1\u2013%2 of %3").arg(first + 1).arg(first + shown).arg(total);
}

void HistoryTable::showPreviousPage() {
    // Clamped at zero, so Previous on the first page stays there.
    showPageAt(std::max(0, m_first - kRowsPerPage));
}

void HistoryTable::showNextPage() {
    // Moves only when another page starts before the end, the same test that enables the button.
    if (m_first + kRowsPerPage < m_data->rowCount())
        showPageAt(m_first + kRowsPerPage);
}

void HistoryTable::showPageAt(int first) {
    m_first = first;
    m_page->setFirst(first);
    const int shown = m_page->rowCount();
    const int total = m_data->rowCount();
    // The height is fitted again on each page, because the last page may hold fewer rows.
    fitHeightToRows(m_view, shown);
    m_range->setText(rangeText(first, shown, total));
    m_previous->setEnabled(first > 0);
    m_next->setEnabled(first + kRowsPerPage < total);
}

// --- empty table -------------------------------------------------------------

QTableView* buildEmptyHistoryTable(QWidget* parent) {
    QTableView* view = plainTableView(parent);
    // A model with no rows and the same five columns, owned by the view.
    auto* model = new QStandardItemModel(0, HistoryTableData::kColumnCount, view);
    model->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Title"),
                                      QStringLiteral("PubDate"), QStringLiteral("Action"),
                                      QStringLiteral("GUID")});
    view->setModel(model);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    fitHeightToRows(view, 0);
    return view;
}

} // namespace vestrel
