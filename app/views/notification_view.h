#pragma once

#include "models/rss_item_model.h"
#include "views/html_view.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <tuple>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vestrel {

class ButtonComponent;
class Navigator;
class ServiceRegistry;

// The alert item: its title and, below it, the HTML description.
class NotificationContent : public QWidget {
    Q_OBJECT
public:
    explicit NotificationContent(const RssItemModel& item, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    HtmlView* description() const { return m_description; }

private:
    QLabel* m_title = nullptr;
    HtmlView* m_description = nullptr;
};

// The page of the "/notification" route: the current alert of the
// notification queue with its countdown and Close button, ended by auto-close,
// the Close button or the window's close button.
class NotificationWindow : public QWidget {
    Q_OBJECT
public:
    // `parent` is the navigator that shows the page; the queue and the
    // configuration come from `services`.
    explicit NotificationWindow(ServiceRegistry& services, QWidget* parent = nullptr);
    ~NotificationWindow() override;

    void setAutoCloseInterval();
    void startTimer();
    void setCountDown();
    QCoro::Task<> _dismissAndShowNext(QString reason);
    QCoro::Task<> onWindowClose();
    void onWindowFocus();

    static QString strDigits(long long n);
    // "Countdown: HH:MM:SS", hours taken modulo 24.
    static QString countdownText(std::chrono::seconds remaining);

    QPointer<QTimer> autoCloseTimer;
    long long autoCloseSeconds = 0;
    bool autoClose = false;
    bool countdown = false;
    bool canUserClose = false;
    QPointer<QTimer> countdownTimer;
    std::optional<std::chrono::seconds> remainingTime;
    bool marquee = false;
    bool isDismissing = false;

    // The widgets, for inspection.
    QLabel* countdownLabel() const { return m_countdownLabel; }
    ButtonComponent* closeButton() const { return m_closeButton; }
    QWidget* contentWidget() const;

signals:
    // The alert now on screen was announced to assistive technology.
    void announced();

protected:
    // The page itself holds the keyboard focus while it is on screen.
    void showEvent(QShowEvent* event) override;

private:
    // Takes the window settings once the page is on screen.
    void applySettings();
    // Brings the widgets in line with the state.
    void refresh();
    // Shows the queue's current item (or the error lines), when it changed.
    void refreshContent();
    // Tells assistive technology that the alert on screen is new.
    void announce();

    ServiceRegistry& m_services;
    QPointer<Navigator> m_navigator;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_countdownLabel = nullptr;
    ButtonComponent* m_closeButton = nullptr;
    // What the content area shows now: the item's text and the marquee flag.
    std::optional<std::tuple<QString, QString, QString, bool>> m_shown;
    bool m_contentBuilt = false;
    // The guid of the item last announced to assistive technology.
    std::optional<QString> m_announcedGuid;
};

} // namespace vestrel
