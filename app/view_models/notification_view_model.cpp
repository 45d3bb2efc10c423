#include "view_models/notification_view_model.h"

#include "feeds/alert_item.h"
#include "feeds/rss_feed_parser.h"
#include "managers/logger_manager.h"
#include "managers/notification_queue.h"
#include "managers/timer_manager.h"
#include "models/rss_item_model.h"
#include "network/rss_feed_service.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "utils/logging/log.h"
#include "utils/logging/logging_facility.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace vestrel {

namespace {

// Waits for a pull started on a timer tick, then marks it as ended.
QCoro::Task<> markedPull(QCoro::Task<> pull, std::shared_ptr<bool> running) {
    const auto ended = qScopeGuard([&running] { *running = false; });
    co_await std::move(pull);
}

} // namespace

NotificationViewModel::NotificationViewModel(QObject* parent)
    : ChangeNotifier(parent)
    , errorLog([](const ErrorModel& error) { spawn(LoggerManager::instance().errorLog(error)); }) {}

QString NotificationViewModel::intervalText(qint64 seconds) {
    // The magnitude of the most negative value still fits once made unsigned.
    const quint64 magnitude =
        seconds < 0 ? quint64(0) - static_cast<quint64>(seconds) : static_cast<quint64>(seconds);
    return QStringLiteral("%1%2:%3:%4.000000")
        .arg(seconds < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3600)
        .arg((magnitude / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

int NotificationViewModel::timerIntervalMs(qint64 seconds) {
    constexpr int kMaxMs = std::numeric_limits<int>::max();
    if (seconds <= 0)
        return 1000;
    if (seconds > kMaxMs / 1000)
        return kMaxMs;
    return static_cast<int>(seconds * 1000);
}

QCoro::Task<QTimer*> NotificationViewModel::setRssRequestWithInterval(ChannelModel channel) {
    Log::i(QStringLiteral("Notification request interval for channel ") + channel.channelName +
           QStringLiteral(" is ") + intervalText(channel.rssPullInterval));
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(timerIntervalMs(channel.rssPullInterval));
    // Whether this channel's pull is still running; shared with the pull, as
    // it may end after the timer is gone.
    auto running = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, this,
            [this, running, polled = QPointer<QTimer>(timer), url = channel.rssUrl, id = channel.id,
             name = channel.channelName] {
                if (*running) {
                    Log::d(QStringLiteral("Pull of channel %1 skipped: its previous pull is still "
                                          "running")
                               .arg(name));
                    return;
                }
                *running = true;
                // Removed timers are deleted at the next turn of the event
                // loop, long before a download ends.
                auto stillPolled = [polled] {
                    return !polled.isNull();
                };
                spawn(markedPull(getRss(url, id, name, stillPolled), running));
            });
    timer->start();
    co_return timer;
}

void NotificationViewModel::setPullOutcome(bool succeeded) {
    lastRssPullTime = Instant::nowLocal();
    lastRssPullSucceeded = succeeded;
    emit pullOutcomeChanged();
}

QCoro::Task<> NotificationViewModel::getRss(QString url, qint64 channelId, QString channelName,
                                            std::function<bool()> stillPolled) {
    // The view model may be gone by the time the download ends (at exit).
    const QPointer<NotificationViewModel> self(this);
    std::optional<QString> failure;
    try {
        const RssFeedResult result = co_await RssFeedService::getRssFeed(url);
        if (!self)
            co_return;
        if (stillPolled && !stillPolled()) {
            Log::i(QStringLiteral("Pull of channel %1 ended after its polling was removed: its "
                                  "items are not offered")
                       .arg(channelName));
            co_return;
        }
        if (const auto* success = std::get_if<RssFeedSuccess>(&result)) {
            setPullOutcome(true);
            // The items before one that cannot be converted are still offered;
            // the conversion error then fails the pull.
            std::vector<RssItemModel> items;
            items.reserve(success->feed.items.size());
            std::exception_ptr conversionError;
            try {
                for (const RssFeedItem& feedItem : success->feed.items)
                    items.push_back(toAlertItem(feedItem, channelId, channelName, url));
            } catch (...) {
                conversionError = std::current_exception();
            }
            // The next download may skip this version of the feed only when
            // offering its items again could change nothing: all were taken in,
            // and none is dated in the future (the queue may admit or show
            // such an item at a later offer).
            const Instant now = NotificationQueue::instance().nowUtc();
            const bool settled =
                !conversionError && std::ranges::all_of(items, [&now](const RssItemModel& item) {
                    return NotificationQueue::_calculateTimeDifferenceInMinutes(now,
                                                                                item.pubDate) >= 0;
                });
            if (!items.empty())
                spawn(NotificationQueue::instance().addNotifications(std::move(items)));
            if (settled)
                RssFeedService::keepValidators(url, success->validators,
                                               TimerManager::instance().feedsPolled());
            if (conversionError)
                std::rethrow_exception(conversionError);
        } else if (std::holds_alternative<RssFeedEmpty>(result)) {
            setPullOutcome(true);
        } else {
            setPullOutcome(false);
            errorLog(std::get<ErrorModel>(result));
        }
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        LoggingFacility::instance().handle(std::current_exception());
        failure = QStringLiteral("Unknown error while reading the RSS feed");
    }
    if (failure) {
        setPullOutcome(false);
        errorLog(ErrorModel{error_code::kFailure, *failure, ErrorLevel::Error});
    }
}

QCoro::Task<std::vector<RSSHistoryItemTableData>> NotificationViewModel::getRssHistoryItems() {
    // The load runs on the database's thread; the view model may be gone when
    // it ends (the application root going away meanwhile).
    const QPointer<NotificationViewModel> self(this);
    std::vector<RSSHistoryItemTableData> rows =
        co_await HistoryRepository::instance().getHistoryItems();
    if (!self)
        co_return rows;
    Log::i(QStringLiteral("length of saved history items is -> ") + QString::number(rows.size()));
    storedHistoryItems = rows;
    co_return rows;
}

std::vector<RSSHistoryItemTableData> NotificationViewModel::historyItems() const {
    return {storedHistoryItems.rbegin(), storedHistoryItems.rend()};
}

void NotificationViewModel::setNotificationWindowSize(QSize) {
    notifyListeners();
}

} // namespace vestrel
