#pragma once

#include "database/tabels/rss_history_item_table.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QLabel;
class QTableView;
class QToolButton;

namespace vestrel {

class HistoryPageModel;

// The rows of the history table, sorted newest publication first, and their
// cells as the table shows them. The content never changes after creation.
class HistoryTableData : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 5;
    using Cells = std::array<QString, kColumnCount>;

    // Sorts `rows` with sortRssItemsHistory.
    explicit HistoryTableData(std::vector<RSSHistoryItemTableData> rows, QObject* parent = nullptr);

    // "Received Date", "Title", "PubDate", "Action", "GUID".
    static QStringList columnLabels();
    // Local time as "yyyy/MM/dd  HH:mm:ss" (two blanks); "" when absent.
    static QString dateText(const std::optional<Instant>& instant);

    // The cells of the row at `index` of the sorted rows.
    Cells getRow(int index) const;
    const std::vector<RSSHistoryItemTableData>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<RSSHistoryItemTableData> m_rows;
};

// The history rows in a paginated table: ten rows a page, starting at the
// first, with a footer that shows the range of rows on the page, the total,
// and buttons for the previous and the next page. No row can be selected.
class HistoryTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowsPerPage = 10;

    explicit HistoryTable(std::vector<RSSHistoryItemTableData> rows, QWidget* parent = nullptr);

    // The table's data source (all rows) and the index of the first row shown.
    const HistoryTableData& source() const { return *m_data; }
    int firstRowShown() const { return m_first; }

    void showPreviousPage();
    void showNextPage();

    QTableView* view() const { return m_view; }
    QLabel* rangeLabel() const { return m_range; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }

    // "first–last of total", rows counted from 1.
    static QString rangeText(int first, int shown, int total);

private:
    void showPageAt(int first);

    HistoryTableData* m_data = nullptr;
    HistoryPageModel* m_page = nullptr;
    QTableView* m_view = nullptr;
    QLabel* m_range = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    int m_first = 0;
};

// The header-only table shown when there are no history rows: "Date",
// "Title", "PubDate", "Action", "GUID", no rows and no footer.
QTableView* buildEmptyHistoryTable(QWidget* parent = nullptr);

} // namespace vestrel
