#pragma once

#include "models/error_model.h"
#include "models/rss_history_item_model.h"
#include "network/rss_feed_parser.h"

#include <QCoroTask>
#include <QString>

#include <variant>

namespace vestrel {

struct RssFeedSuccess {
    RssFeed feed;
};
struct RssFeedEmpty {};

using RssFeedResult = std::variant<RssFeedSuccess, RssFeedEmpty, ErrorModel>;

// Downloads and parses one channel feed; uploads history records.
class RssFeedService {
public:
    // Never throws.
    static QCoro::Task<RssFeedResult> getRssFeed(QString url);
    // Completes when the upload has ended, whatever its outcome. Never throws.
    static QCoro::Task<> postNotificationHistory(RssHistoryItemModel record);

    // The history endpoint for a record's device and user.
    static QString historyUrl(const QString& serverUrl, const QString& zone,
                              const QString& desktopUuid, const QString& username);
    // The device user name, falling back to the USERNAME variable, then "Unknown".
    static QString uploadUserName();
};

} // namespace vestrel
