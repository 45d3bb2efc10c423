#pragma once

#include "feeds/rss_feed_parser.h"
#include "models/error_model.h"
#include "models/rss_history_item_model.h"
#include "network/feed_validators.h"

#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <variant>

namespace vestrel {

struct RssFeedSuccess {
    RssFeed feed;
    // What identifies this version of the feed; the caller keeps it with
    // keepValidators() once it has taken in every item.
    FeedValidators validators = {};
};
struct RssFeedEmpty {};

using RssFeedResult = std::variant<RssFeedSuccess, RssFeedEmpty, ErrorModel>;

// Downloads and parses one channel feed; uploads history records.
class RssFeedService {
public:
    // Never throws. The download is conditional when validators are kept for
    // `url`: "304 Not Modified" is then RssFeedEmpty. Any other answer but a
    // server error (5xx), or none, forgets what was kept.
    static QCoro::Task<RssFeedResult> getRssFeed(QString url);
    // Keeps the validators of a version of the feed at `url` whose items were
    // all taken in, so that the next download of an unchanged feed brings no
    // body; at most `capacity` feeds (as many as are polled) are kept.
    static void keepValidators(const QString& url, FeedValidators validators, std::size_t capacity);
    // The validators kept for every feed of the process.
    static FeedValidatorCache& validatorCache();
    // Completes when the first attempt to upload has ended, whatever its
    // outcome; a record the backend could not take is sent again later
    // (HistoryUploader). Never throws.
    static QCoro::Task<> postNotificationHistory(RssHistoryItemModel record);

    // The history endpoint for a record's device and user.
    static QString historyUrl(const QString& serverUrl, const QString& zone,
                              const QString& desktopUuid, const QString& username);
    // The history endpoint for a record of `desktopUuid` from this client:
    // the stored connection parameters and uploadUserName().
    static QString historyUploadUrl(const QString& desktopUuid);
    // The device user name, falling back to the USERNAME variable, then "Unknown".
    static QString uploadUserName();
};

} // namespace vestrel
