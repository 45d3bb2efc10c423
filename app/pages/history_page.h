#pragma once

#include "database/tabels/rss_history_item_table.h"

#include <QWidget>

#include <vector>

class QLabel;
class QTableView;
class QVBoxLayout;

namespace vestrel {

class ButtonComponent;
class HistoryTable;
class ServiceRegistry;

// The page of the "/history" route: the recorded alert actions of the last
// load, newest publication first, ten a page. The rows are loaded once, when
// the page is made; reopening the page from the tray menu makes a new one.
class History : public QWidget {
    Q_OBJECT
public:
    explicit History(ServiceRegistry& services, QWidget* parent = nullptr);

    // Starts loading the rows through the view model; the page shows "Please
    // wait..." until the load has ended, whether it worked or not.
    void getHistory();

    bool isLoading = false;

    // What the page shows now; null when it shows something else.
    QWidget* loadingView() const { return m_loading; }
    HistoryTable* table() const { return m_table; }
    QTableView* emptyTable() const { return m_empty; }
    ButtonComponent* closeButton() const { return m_closeButton; }

private:
    enum class Body { None, Loading, Rows, Empty };

    // Brings the page in line with isLoading and the view model's rows.
    void build();
    void setBody(QWidget* body, Body kind);

    ServiceRegistry& m_services;
    QVBoxLayout* m_bodySlot = nullptr;
    Body m_shown = Body::None;
    std::vector<RSSHistoryItemTableData> m_shownRows;
    QWidget* m_loading = nullptr;
    HistoryTable* m_table = nullptr;
    QTableView* m_empty = nullptr;
    ButtonComponent* m_closeButton = nullptr;
};

} // namespace vestrel
