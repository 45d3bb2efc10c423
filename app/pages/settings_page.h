#pragma once

#include "managers/connectivity_manager.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QPushButton;

namespace vestrel {

class BusyIndicator;
class ButtonComponent;
class EditableRow;
class ElidedLabel;
class ServiceRegistry;
class TextEditingController;

// The page of the "/settings" route: the account and zone the client is
// attached to, the three connection parameters (editable unless read-only),
// an immediate configuration retrieval, and the way to the configuration
// viewer.
class Settings : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kRetrieveIdle = "Retrieve Configuration Now";
    static constexpr auto kRetrieveRunning = "Retrieving now ...";
    static constexpr auto kRetrieveSucceeded = "Configuration retrieved";
    static constexpr auto kRetrieveFailed = "Error during configuration retrieval";

    explicit Settings(ServiceRegistry& services, QWidget* parent = nullptr);
    ~Settings() override;

    // The value without surrounding white space; "" for "null", "-", "—" or
    // nothing at all.
    static QString _sanitize(const QString& value);

    QString retrieveButtonLabel = QString::fromLatin1(kRetrieveIdle);
    bool isRetrieving = false;
    // How long the retrieve button shows the result, disabled, before it is
    // ready again.
    std::chrono::milliseconds retrieveResultHold{std::chrono::seconds(5)};

    void _handleZoneCodeChange();
    void _handleTokenChange();
    void _handleServerURLChange();
    void _onRetrieveConfigsPress();
    QCoro::Task<> _onShowConfigsPress();
    QCoro::Task<> onWindowClose();

    // The widgets, for inspection.
    ElidedLabel* accountValue() const { return m_account; }
    ElidedLabel* currentZoneValue() const { return m_currentZone; }
    EditableRow* zoneRow() const { return m_zoneRow; }
    EditableRow* tokenRow() const { return m_tokenRow; }
    EditableRow* serverRow() const { return m_serverRow; }
    QPushButton* retrieveButton() const { return m_retrieve; }
    QLabel* retrieveButtonText() const { return m_retrieveText; }
    BusyIndicator* retrieveBusyRing() const { return m_busy; }
    QPushButton* showConfigurationButton() const { return m_showConfiguration; }
    ButtonComponent* okButton() const { return m_ok; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Brings the account, the zone and the retrieve button in line with their
    // sources and the state.
    void build();
    void _buildButtonText();
    // Shows in `row` that its change is being tried, then how it ended.
    void changeRow(EditableRow* row, TextEditingController* controller,
                   QCoro::Task<ConnectivityManager::Change> change, const QString& what);

    ServiceRegistry& m_services;
    TextEditingController* m_zone = nullptr;
    TextEditingController* m_token = nullptr;
    TextEditingController* m_server = nullptr;
    ElidedLabel* m_account = nullptr;
    ElidedLabel* m_currentZone = nullptr;
    EditableRow* m_zoneRow = nullptr;
    EditableRow* m_tokenRow = nullptr;
    EditableRow* m_serverRow = nullptr;
    QPushButton* m_retrieve = nullptr;
    QLabel* m_retrieveText = nullptr;
    BusyIndicator* m_busy = nullptr;
    QPushButton* m_showConfiguration = nullptr;
    ButtonComponent* m_ok = nullptr;
};

} // namespace vestrel
