#pragma once

#include "utils/instant.h"

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QPushButton;

namespace vestrel {

class ButtonComponent;
class ConfigManager;
class NotificationViewModel;
class ProxyManager;
class ServiceRegistry;

// The page of the "/about" route: the product and its version, and the state
// of the client (customer, last configuration retrieval, last feed pull, web
// proxy), kept current while the page lives.
class About : public QWidget {
    Q_OBJECT
public:
    explicit About(ServiceRegistry& services, QWidget* parent = nullptr);

    // One value of the "Status Details" card: its text and, for the status
    // rows, the colour it is shown in (none: the page's text colour).
    struct Status {
        QString text;
        std::optional<QColor> color;
        bool operator==(const Status&) const = default;
    };
    static constexpr int kStatusRows = 6;
    // "Customer Status", "Last Config Retrieval", "Retrieval Status",
    // "Last RSS Pull", "Pull Status", "Web Proxy".
    static const std::array<QString, kStatusRows>& statusLabels();
    static std::array<Status, kStatusRows> statusDetails(const ConfigManager& configs,
                                                         const NotificationViewModel& viewModel,
                                                         const ProxyManager& proxies);
    // Local time as "yyyy/MM/dd HH:mm:ss"; "" when absent.
    static QString timeText(const std::optional<Instant>& instant);
    static const QColor& successColor();
    static const QColor& failureColor();

    // Brings the status values in line with their sources. A change while the
    // page is not on screen is taken when it is shown.
    void build();
    QCoro::Task<> onWindowClose();

    // The value shown beside `label` ("Product", "Customer Status", ...);
    // null for an unknown label.
    QLabel* valueLabel(const QString& label) const;
    QPushButton* checkForUpdatesButton() const { return m_checkForUpdates; }
    ButtonComponent* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ServiceRegistry& m_services;
    bool m_stale = false;
    std::array<QLabel*, kStatusRows> m_statusValues{};
    std::array<std::optional<Status>, kStatusRows> m_shown{};
    std::array<QLabel*, 2> m_fixedValues{};
    QPushButton* m_checkForUpdates = nullptr;
    ButtonComponent* m_ok = nullptr;
};

} // namespace vestrel
