#pragma once

#include "network/network_helper.h"
#include "network/response_status.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vestrel {

// Every request of the client goes through here: proxy choice, headers, request
// and response records. Yields nothing for any failure, which it reports.
class ApiClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60'000};

    static ApiClient& instance();

    // `token` adds the backend headers; `isRSS` leaves no request/response records.
    QCoro::Task<std::optional<ApiResponse>> get(QString url, bool isRSS = false,
                                                std::optional<QString> token = std::nullopt);
    QCoro::Task<std::optional<ApiResponse>> post(QString body, HeaderMap headers, QString url);

    // A feed download: every answer, whatever its status, and transport failures
    // are passed on for the caller to judge. No records, no headers.
    QCoro::Task<HttpOutcome> getFeed(QString url);

    // A request with no traffic for this long ends as a transport failure.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // Made at the first request that can go out.
    QNetworkAccessManager& manager();

private:
    ApiClient() = default;
    QCoro::Task<HttpOutcome> send(QByteArray method, QString url, std::optional<HeaderMap> headers,
                                  QByteArray body);
    // send() judged: an answer outside 200-299 or a transport failure is
    // reported and yields nothing. `logged` adds the request and response records.
    QCoro::Task<std::optional<ApiResponse>> request(QByteArray method, QString url,
                                                    std::optional<HeaderMap> headers,
                                                    QByteArray body, bool logged);

    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    static ApiClient* _instance;
};

} // namespace vestrel
