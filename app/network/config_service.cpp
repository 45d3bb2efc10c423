/*
 * Fetches the client configuration from the backend and reports how the request ended. getConfigs
 * and changeConncetivityParams keep only the configuration. tryConnectivityParams fills any absent
 * parameter from ConnectivityManager. All three go through request. It reads the device identity,
 * builds the config URL, awaits ApiClient and maps the status and body to a ConfigOutcome. The
 * local `failure` starts as NoAnswer and becomes Refused once a real server status arrives, so an
 * exception counts against the server only after it has answered.
 */
#include "network/config_service.h"

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "managers/logger_manager.h"
#include "network/api_client.h"
#include "network/network_helper.h"
#include "utils/async.h"
#include "utils/bounded_json.h"
#include "utils/logging/log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace vestrel {

namespace {

// Statuses that come from something between the client and the server, or
// say that the server cannot take any request now: they judge nothing that
// was sent.
bool reachedNoServer(int status) {
    // In standard HTTP these are Proxy Authentication Required, Bad Gateway, Service Unavailable
    // and Gateway Timeout.
    return status == 407 || status == 502 || status == 503 || status == 504;
}

// An answer whose body is not JSON, or is nested too deep, is refused like
// any answer the request layer cannot read.
ConfigAnswer unreadable(const QString& url, const std::exception& e) {
    LoggingFacility::instance().handle(QStringLiteral("the answer from %1 cannot be read: %2")
                                           .arg(url, QString::fromUtf8(e.what())));
    // The outcome is Refused and not NoAnswer because a body did arrive; handling it here leaves
    // out the error-log report made in request's outer catch.
    return {std::nullopt, ConfigOutcome::Refused};
}

} // namespace

QCoro::Task<std::optional<ConfigModel>> ConfigService::getConfigs() {
    const ConnectivityManager& connectivity = ConnectivityManager::instance();
    ConfigAnswer answer =
        co_await request(connectivity.serverUrl(), connectivity.zone(), connectivity.token());
    // The outcome is dropped, so a refusal and an unanswered request both come back as nullopt.
    co_return std::move(answer.config);
}

QCoro::Task<std::optional<ConfigModel>> ConfigService::changeConncetivityParams(
    std::optional<QString> token, std::optional<QString> serverUrl, std::optional<QString> zone) {
    ConfigAnswer answer =
        co_await tryConnectivityParams(std::move(token), std::move(serverUrl), std::move(zone));
    co_return std::move(answer.config);
}

QCoro::Task<ConfigAnswer> ConfigService::tryConnectivityParams(std::optional<QString> token,
                                                               std::optional<QString> serverUrl,
                                                               std::optional<QString> zone) {
    const ConnectivityManager& connectivity = ConnectivityManager::instance();
    // value_or replaces only an absent parameter: a candidate given as an empty QString is sent as
    // empty and is not swapped for the stored one.
    co_return co_await request(serverUrl.value_or(connectivity.serverUrl()),
                               zone.value_or(connectivity.zone()),
                               token.value_or(connectivity.token()));
}

QCoro::Task<ConfigAnswer> ConfigService::request(QString serverUrl, QString zone, QString token) {
    DeviceDataManager& device = DeviceDataManager::instance();
    // identity() is read only after this await, so it reflects the data just gathered.
    co_await device.getDeviceSpecificData();
    const auto [uuid, ip, hostName, username] = device.identity();

    // The token is registered before anything is logged, so later log lines mask it; here an empty
    // token is logged as empty rather than as the mask.
    LoggingFacility::instance().addSecret(token);
    Log::d(QStringLiteral("{server url: %1, zone: %2, token: %3, uuid: %4, ip: %5, host name: %6, "
                          "username: %7}")
               .arg(serverUrl, zone,
                    token.isEmpty() ? QString() : QLatin1String(LoggingFacility::kMask), uuid, ip,
                    hostName, username));

    // Until the server has answered, a failure means there was no answer.
    ConfigOutcome failure = ConfigOutcome::NoAnswer;
    try {
        // This can throw InvalidInputException for an identity value containing a blank; the outer
        // catch then returns NoAnswer, since `failure` has not yet changed.
        const QString url = NetworkHelper::concatUrlQueryParam(
            serverUrl, QueryParam::configParams(hostName, ip, uuid), zone);
        // Named before it is awaited (coroutine rules: utils/async.h). The
        // body is read here, straight into the configuration: a large one
        // never exists as a whole JSON document beside its text.
        QCoro::Task<HttpOutcome> asking =
            ApiClient::instance().getForOutcome(url, token, BodyReading::Raw);
        HttpOutcome outcome = co_await std::move(asking);
        // With no response, an answer the request layer could not read counts as Refused; anything
        // else, such as a time-out, counts as NoAnswer.
        if (!outcome.response) {
            co_return ConfigAnswer{std::nullopt, outcome.unreadableAnswer
                                                     ? ConfigOutcome::Refused
                                                     : ConfigOutcome::NoAnswer};
        }
        const ApiResponse& response = *outcome.response;
        if (reachedNoServer(response.statusCode))
            co_return ConfigAnswer{std::nullopt, ConfigOutcome::NoAnswer};
        // Past the gateway statuses the server has judged the request, so every later throw,
        // including the non-JSON one below, yields Refused.
        failure = ConfigOutcome::Refused;
        // For example, 404 gives Refused, and so does 200 with an empty body.
        if (response.statusCode != 200 || response.raw.isEmpty())
            co_return ConfigAnswer{std::nullopt, failure};
        // This is a case-insensitive substring test, so "application/json; charset=utf-8" passes
        // and "text/html" throws into the outer catch.
        const bool declaredJson = QString::fromLatin1(response.header("Content-Type"))
                                      .contains(QLatin1String("json"), Qt::CaseInsensitive);
        if (!declaredJson)
            throw std::runtime_error("configuration answer is not a JSON object");
        std::optional<ConfigModel> model;
        try {
            model = ConfigModel::fromJsonText(
                std::string_view(response.raw.constData(), response.raw.size()));
        } catch (const JsonTooDeep& e) {
            // Too-deep or unparsable JSON ends here without an error-log report; any other
            // exception from fromJsonText reaches the outer catch.
            co_return unreadable(url, e);
        } catch (const nlohmann::ordered_json::parse_error& e) {
            co_return unreadable(url, e);
        }
        // The answer is logged only after it has parsed into a model.
        Log::jasonPrint(response.statusCode, response.logData());
        co_return ConfigAnswer{std::move(model), ConfigOutcome::Received};
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        // A backend error record is spawned only when a configuration is already held and all
        // three parameters are non-empty; the returned outcome is the same either way.
        if (ConfigManager::instance().config && !serverUrl.isEmpty() && !zone.isEmpty() &&
            !token.isEmpty()) {
            spawn(LoggerManager::instance().errorLog(
                {error_code::kConfiguration,
                 QStringLiteral("Failed to retrieve configuration from Vestrel backend service."),
                 ErrorLevel::Error}));
        }
    }
    // This is reached only through the catch, with NoAnswer or Refused depending on how far the
    // request got.
    co_return ConfigAnswer{std::nullopt, failure};
}

} // namespace vestrel
