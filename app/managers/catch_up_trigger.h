#pragma once

#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QObject>
#include <QString>

#include <chrono>

namespace vestrel {

// NetworkManager's state (its NMState numbers) as a reachability.
QNetworkInformation::Reachability reachabilityOfNetworkManagerState(uint state);

// Says when every channel should be pulled at once, outside its timer: when
// the machine wakes from sleep (the login manager's PrepareForSleep(false) on
// the system bus) and when the network becomes reachable again after an
// outage. Alerts published meanwhile are then shown at once rather than up to
// one pull interval later. Triggers closer together than kMinGap (a wake-up
// usually brings the network back too) ask once.
class CatchUpTrigger : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kMinGap{10};

    explicit CatchUpTrigger(QObject* parent = nullptr);

    // Listens to the system: the sleep signal where a system bus is reachable,
    // the reachability from NetworkManager on the system bus (elsewhere from
    // the platform's network information backend). Either may be missing; the
    // other still works.
    void watchSystem();

public slots:
    // The sleep signal: `sleeping` is false when the machine has woken.
    void onPrepareForSleep(bool sleeping);
    // The network reachability changed: back to Online after anything but the
    // first report counts as regained.
    void onReachabilityChanged(QNetworkInformation::Reachability reachability);
    // NetworkManager's StateChanged signal.
    void onNetworkManagerState(uint state);

signals:
    // Every channel should be pulled now; `reason` is for the log.
    void catchUpWanted(const QString& reason);

private:
    void trigger(const QString& reason);
    void watchNetworkManager();

    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
    QElapsedTimer m_sinceLast;
};

} // namespace vestrel
