#include "managers/timer_manager.h"

#include "managers/config_manager.h"
#include "service_registry.h"
#include "view_models/notification_view_model.h"

#include <algorithm>
#include <utility>

namespace vestrel {

TimerManager* TimerManager::_singleton = nullptr;

TimerManager& TimerManager::instance() {
    if (!_singleton)
        _singleton = new TimerManager();
    return *_singleton;
}

QCoro::Task<> TimerManager::setNotificationsRetrievalTimer(ServiceRegistry& context) {
    NotificationViewModel& viewModel = context.get<NotificationViewModel>();
    ConfigManager& configs = context.get<ConfigManager>();
    if (!configs.config)
        co_return;
    // A copy: the configuration may be replaced while a timer is being set up.
    const std::vector<ChannelModel> channels = configs.config->channels;
    for (const ChannelModel& channel : channels) {
        QTimer* timer = co_await viewModel.setRssRequestWithInterval(channel);
        timers.append(timer);
    }
}

bool TimerManager::isPolling() const {
    return std::ranges::any_of(
        timers, [](const QPointer<QTimer>& timer) { return timer && timer->isActive(); });
}

std::size_t TimerManager::feedsPolled() const {
    std::size_t feeds = static_cast<std::size_t>(timers.size());
    if (const auto& config = ConfigManager::instance().config)
        feeds = std::max(feeds, config->channels.size());
    return feeds;
}

QCoro::Task<> TimerManager::startPollingIfIdle(ServiceRegistry& context) {
    if (isPolling())
        co_return;
    QCoro::Task<> starting = setNotificationsRetrievalTimer(context);
    co_await std::move(starting);
}

QCoro::Task<> TimerManager::replaceNotificationIntervals(ServiceRegistry& context) {
    removeNotificationIntervals();
    QCoro::Task<> starting = setNotificationsRetrievalTimer(context);
    co_await std::move(starting);
}

void TimerManager::pullEveryChannelNow() {
    for (const QPointer<QTimer>& timer : timers) {
        // Only the tick's handlers run: the timer is neither restarted nor
        // moved, so the next scheduled pull comes when it would have.
        if (timer && timer->isActive())
            QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
}

void TimerManager::removeNotificationIntervals() {
    const QList<QPointer<QTimer>> cancelled = std::exchange(timers, {});
    for (const QPointer<QTimer>& timer : cancelled) {
        if (timer) {
            timer->stop();
            // Deleted later: this may run inside a slot of the timer itself.
            timer->deleteLater();
        }
    }
}

} // namespace vestrel
