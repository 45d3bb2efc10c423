#include "network/rss_feed_service.h"

#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "network/api_client.h"
#include "network/network_helper.h"
#include "utils/logging/logging_facility.h"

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
        const HttpOutcome outcome = co_await ApiClient::instance().getFeed(url);
        if (!outcome.response) {
            LoggingFacility::instance().handle(QStringLiteral("Feed request failed: ") +
                                               outcome.transportError);
            co_return ErrorModel{101, QStringLiteral("No Internet Connection"), ErrorLevel::Error};
        }
        const ApiResponse& response = *outcome.response;
        if (response.statusCode == 404)
            co_return RssFeedEmpty{};
        if (response.statusCode == 200 && response.hasBody()) {
            if (!response.text)
                throw FeedParseError("feed body is not text");
            // The document names its own encoding; parse the bytes as received.
            co_return RssFeedSuccess{parseRssFeed(response.raw)};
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
        co_return ErrorModel{103, QString::fromUtf8(e.what()), ErrorLevel::Error};
    }
}

QString RssFeedService::historyUrl(const QString& serverUrl, const QString& zone,
                                   const QString& desktopUuid, const QString& username) {
    return serverUrl + QLatin1Char('/') + zone + QStringLiteral("/notif-history/?desktop_uuid=") +
           NetworkHelper::encodeQueryComponent(desktopUuid) + QStringLiteral("&username=") +
           NetworkHelper::encodeQueryComponent(username);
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
        const ConnectivityManager& connectivity = ConnectivityManager::instance();
        const QString url = historyUrl(connectivity.serverUrl(), connectivity.zone(),
                                       record.desktopUuid, uploadUserName());
        const QString body = QString::fromUtf8(record.toJsonText());
        co_await ApiClient::instance().post(body, NetworkHelper::getHeaders(connectivity.token()),
                                            url);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

} // namespace vestrel
