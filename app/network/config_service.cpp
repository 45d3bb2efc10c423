#include "network/config_service.h"

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "managers/logger_manager.h"
#include "network/api_client.h"
#include "network/network_helper.h"
#include "utils/async.h"
#include "utils/logging/log.h"

#include <stdexcept>

namespace vestrel {

QCoro::Task<std::optional<ConfigModel>> ConfigService::getConfigs() {
    const ConnectivityManager& connectivity = ConnectivityManager::instance();
    co_return co_await request(connectivity.serverUrl(), connectivity.zone(), connectivity.token());
}

QCoro::Task<std::optional<ConfigModel>> ConfigService::changeConncetivityParams(
    std::optional<QString> token, std::optional<QString> serverUrl, std::optional<QString> zone) {
    const ConnectivityManager& connectivity = ConnectivityManager::instance();
    co_return co_await request(serverUrl.value_or(connectivity.serverUrl()),
                               zone.value_or(connectivity.zone()),
                               token.value_or(connectivity.token()));
}

QCoro::Task<std::optional<ConfigModel>> ConfigService::request(QString serverUrl, QString zone,
                                                               QString token) {
    DeviceDataManager& device = DeviceDataManager::instance();
    co_await device.getDeviceSpecificData();
    const auto [uuid, ip, hostName, username] = device.identity();

    LoggingFacility::instance().addSecret(token);
    Log::d(QStringLiteral("{server url: %1, zone: %2, token: %3, uuid: %4, ip: %5, host name: %6, "
                          "username: %7}")
               .arg(serverUrl, zone,
                    token.isEmpty() ? QString() : QLatin1String(LoggingFacility::kMask), uuid, ip,
                    hostName, username));

    try {
        const QString url = NetworkHelper::concatUrlQueryParam(
            serverUrl, QueryParam::configParams(hostName, ip, uuid), zone);
        const std::optional<ApiResponse> response =
            co_await ApiClient::instance().get(url, false, token);
        if (!response || response->statusCode != 200 || !response->hasBody())
            co_return std::nullopt;
        if (!response->json || !response->json->is_object())
            throw std::runtime_error("configuration answer is not a JSON object");
        co_return ConfigModel::fromJson(*response->json);
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        if (ConfigManager::instance().config && !serverUrl.isEmpty() && !zone.isEmpty() &&
            !token.isEmpty()) {
            spawn(LoggerManager::instance().errorLog(
                {104,
                 QStringLiteral("Failed to retrieve configuration from Vestrel backend service."),
                 ErrorLevel::Error}));
        }
    }
    co_return std::nullopt;
}

} // namespace vestrel
