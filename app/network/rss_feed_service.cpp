#include "network/rss_feed_service.h"

#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "network/api_client.h"
#include "network/history_uploader.h"
#include "network/network_helper.h"
#include "utils/logging/logging_facility.h"

#include <utility>

namespace vestrel {

namespace {

QString orNull(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("null");
}

QString bodyText(const ApiResponse& response) {
    if (response.text)
        return *response.text;
    if (response.json)
        return QString::fromStdString(response.json->dump());
    return QStringLiteral("null");
}

} // namespace

QCoro::Task<RssFeedResult> RssFeedService::getRssFeed(QString url) {
    try {
        HeaderMap conditions = validatorCache().conditionsFor(url);
        const bool conditional = !conditions.empty();
        const HttpOutcome outcome =
            co_await ApiClient::instance().getFeed(url, std::move(conditions));
        // The validators go out with every later download until the feed
        // changes: kept only when the server took the conditional request
        // (304) or failed on its own side (5xx). A request refused or hung up
        // on may have been refused for them, and the next one is sent without,
        // so that no answer a server once gave can stop a feed's downloads. A
        // new version (200) replaces them once its items were taken in.
        const int status = outcome.response ? outcome.response->statusCode : 0;
        if (conditional && status != 304 && status < 500)
            validatorCache().forget(url);
        if (!outcome.response) {
            LoggingFacility::instance().handle(QStringLiteral("Feed request failed: ") +
                                               outcome.transportError);
            co_return ErrorModel{error_code::kNoInternet, QStringLiteral("No Internet Connection"),
                                 ErrorLevel::Error};
        }
        const ApiResponse& response = *outcome.response;
        if (response.statusCode == 404)
            co_return RssFeedEmpty{};
        // Nothing new since the version whose items were all taken in.
        if (response.statusCode == 304 && conditional)
            co_return RssFeedEmpty{};
        if (response.statusCode == 200 && response.hasBody()) {
            if (!response.text)
                throw FeedParseError("feed body is not text");
            // The document names its own encoding; parse the bytes as received.
            co_return RssFeedSuccess{parseRssFeed(response.raw), FeedValidators::of(response)};
        }
        co_return ErrorModel{
            response.statusCode,
            QStringLiteral("Invalid response from RSS service: [") + url +
                QStringLiteral("] \n Statud code: ") + QString::number(response.statusCode) +
                QStringLiteral(", Status Message: ") +
                orNull(response.statusMessage.isEmpty() ? std::nullopt
                                                        : std::optional(response.statusMessage)) +
                QStringLiteral(" \n data:[") + bodyText(response) + QStringLiteral("]"),
            ErrorLevel::Info};
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        co_return ErrorModel{error_code::kFailure, QString::fromUtf8(e.what()), ErrorLevel::Error};
    }
}

FeedValidatorCache& RssFeedService::validatorCache() {
    static FeedValidatorCache cache;
    return cache;
}

void RssFeedService::keepValidators(const QString& url, FeedValidators validators,
                                    std::size_t capacity) {
    validatorCache().remember(url, std::move(validators), capacity);
}

QString RssFeedService::historyUrl(const QString& serverUrl, const QString& zone,
                                   const QString& desktopUuid, const QString& username) {
    return serverUrl + QLatin1Char('/') + zone + QStringLiteral("/notif-history/?desktop_uuid=") +
           NetworkHelper::encodeQueryComponent(desktopUuid) + QStringLiteral("&username=") +
           NetworkHelper::encodeQueryComponent(username);
}

QString RssFeedService::historyUploadUrl(const QString& desktopUuid) {
    const ConnectivityManager& connectivity = ConnectivityManager::instance();
    return historyUrl(connectivity.serverUrl(), connectivity.zone(), desktopUuid, uploadUserName());
}

QString RssFeedService::uploadUserName() {
    QString name = DeviceDataManager::instance().username.value_or(QStringLiteral("Unknown"));
    if (name == QLatin1String("Unknown"))
        name = qEnvironmentVariableIsSet("USERNAME") ? qEnvironmentVariable("USERNAME")
                                                     : QStringLiteral("Unknown");
    return name;
}

QCoro::Task<> RssFeedService::postNotificationHistory(RssHistoryItemModel record) {
    try {
        const QString url = historyUploadUrl(record.desktopUuid);
        // Kept until the backend has taken it, and sent again while it cannot.
        QCoro::Task<> upload = HistoryUploader::instance().upload(url, record.toJsonText());
        co_await std::move(upload);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

} // namespace vestrel
