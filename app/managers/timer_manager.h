#pragma once

#include "utils/change_notifier.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <cstddef>

namespace vestrel {

class ServiceRegistry;

// Owns the feed polling timers: one periodic timer per channel of the
// configuration in use when polling was started. It never notifies.
class TimerManager : public ChangeNotifier {
    Q_OBJECT
public:
    static TimerManager& instance();

    // Every polling timer started, in the order started. A timer belongs to the
    // view model that started it, so an entry reads as null once that view
    // model is gone.
    QList<QPointer<QTimer>> timers;

    // Starts one timer per channel of the current configuration, beside any
    // timers started by earlier calls. Does nothing without a configuration.
    QCoro::Task<> setNotificationsRetrievalTimer(ServiceRegistry& context);

    // Whether any polling timer is running.
    bool isPolling() const;
    // How many feeds are polled: the channels of the configuration in use, or
    // the timers when older ones still run beside those of a new one.
    std::size_t feedsPolled() const;
    // Starts polling for the current configuration unless timers already run.
    QCoro::Task<> startPollingIfIdle(ServiceRegistry& context);
    // Stops every running timer and starts exactly one per channel of the
    // current configuration.
    QCoro::Task<> replaceNotificationIntervals(ServiceRegistry& context);

    // Pulls every channel once now, through its timer's own tick handler (a
    // channel whose pull is still running starts none); the timers keep their
    // schedule.
    void pullEveryChannelNow();

    // Stops every timer and deletes it at the next turn of the event loop; a
    // pull already under way runs to its end.
    void removeNotificationIntervals();

private:
    TimerManager() = default;

    static TimerManager* _singleton;
};

} // namespace vestrel
