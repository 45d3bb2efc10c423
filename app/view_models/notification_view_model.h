#pragma once

#include "database/tabels/rss_history_item_table.h"
#include "models/channel_model.h"
#include "models/error_model.h"
#include "utils/change_notifier.h"
#include "utils/instant.h"

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace vestrel {

// Pulls the channel feeds and offers their items to the notification queue,
// keeps the time and outcome of the last pull, and loads the history rows.
// Notifies only when the alert window size changes; the end of a pull is
// signalled separately, through pullOutcomeChanged().
class NotificationViewModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit NotificationViewModel(QObject* parent = nullptr);

    // When the last pull of any channel ended (local time), and whether it worked.
    std::optional<Instant> lastRssPullTime;
    bool lastRssPullSucceeded = false;
    // The history rows as last loaded, in table order.
    std::vector<RSSHistoryItemTableData> storedHistoryItems;

    // Receives the error of every failed pull. Starts an error.txt entry by default.
    std::function<void(const ErrorModel&)> errorLog;

    // Starts a periodic timer (owned by this view model) that pulls the
    // channel's feed once per rss_pull_interval; the first pull comes one full
    // interval after the start. A tick that finds the channel's previous pull
    // still running starts none (a debug record says so): a slow or dripping
    // server holds one connection per channel at most, never the host's whole
    // share of connections, and the download's own time bounds end a pull
    // that hangs.
    QCoro::Task<QTimer*> setRssRequestWithInterval(ChannelModel channel);

    // One pull of a feed: every item, in document order, goes to the
    // notification queue until one lacks a required field. Never throws.
    // `stillPolled`, when given, is asked once the download has ended: the
    // items of a channel no longer polled (its timer was stopped meanwhile,
    // for another zone) are not offered.
    QCoro::Task<> getRss(QString url, qint64 channelId, QString channelName,
                         std::function<bool()> stillPolled = {});

    // Loads the history rows into storedHistoryItems. Throws what the
    // repository throws, leaving storedHistoryItems as it was.
    QCoro::Task<std::vector<RSSHistoryItemTableData>> getRssHistoryItems();

    // storedHistoryItems, the row loaded last first.
    std::vector<RSSHistoryItemTableData> historyItems() const;

    // The alert window was resized: only tells the listeners.
    void setNotificationWindowSize(QSize size);

    // "H:MM:SS.ffffff" for a number of seconds ("0:01:00.000000" for 60), with
    // a leading "-" when negative.
    static QString intervalText(qint64 seconds);
    // The timer period for a pull interval: an interval of 0 or less polls once
    // a second, one beyond the timer's range polls as rarely as it allows.
    static int timerIntervalMs(qint64 seconds);

signals:
    // lastRssPullTime and lastRssPullSucceeded were set at the end of a pull.
    void pullOutcomeChanged();

private:
    void setPullOutcome(bool succeeded);
};

} // namespace vestrel
