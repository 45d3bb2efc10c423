#pragma once

#include "network/network_helper.h"
#include "network/response_status.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace vestrel {

// The kinds of download, each with limits of its own.
enum class RequestKind { Feed, Configuration, HistoryUpload };

// Bounds of one download besides the inactivity time-out: the longest it may
// take from the request to the last byte, and the largest body it may bring.
// A download that passes either is aborted as soon as it does and ends as a
// transport failure.
struct TransferLimits {
    std::chrono::milliseconds total;
    qint64 maxBodyBytes;
};

// Every request of the client goes through here: proxy choice, headers, request
// and response records. Yields nothing for any failure, which it reports.
class ApiClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60'000};

    static ApiClient& instance();

    // Feeds and configurations: a minute and 8 MiB; the answer to a history
    // upload: 30 seconds and 64 KiB.
    static TransferLimits defaultLimits(RequestKind kind);

    // A configuration download. `token` adds the backend headers; `isRSS`
    // leaves no request/response records.
    QCoro::Task<std::optional<ApiResponse>> get(QString url, bool isRSS = false,
                                                std::optional<QString> token = std::nullopt);
    // get() with the backend headers for a caller that judges the answer
    // itself: the same request, records and failure reports, and the outcome
    // whatever its status. With BodyReading::Raw the body is left to the
    // caller, who records the response once it has read it.
    QCoro::Task<HttpOutcome> getForOutcome(QString url, QString token,
                                           BodyReading reading = BodyReading::Decoded);
    // A history upload.
    QCoro::Task<std::optional<ApiResponse>> post(QString body, HeaderMap headers, QString url);
    // post() for a caller that judges the answer itself: the same records and
    // failure reports, and the outcome whatever its status. A request that
    // could not be sent at all ends as a transport failure.
    QCoro::Task<HttpOutcome> postForOutcome(QByteArray body, HeaderMap headers, QString url);

    // A feed download: every answer, whatever its status, and transport failures
    // are passed on for the caller to judge. No records; no headers but the
    // `conditions` of a conditional download (If-None-Match, If-Modified-Since).
    QCoro::Task<HttpOutcome> getFeed(QString url, HeaderMap conditions = {});

    // A request with no traffic for this long ends as a transport failure.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    TransferLimits limits(RequestKind kind) const { return m_limits[index(kind)]; }
    void setLimits(RequestKind kind, TransferLimits limits) { m_limits[index(kind)] = limits; }

    // Made at the first request that can go out.
    QNetworkAccessManager& manager();

private:
    ApiClient();
    static std::size_t index(RequestKind kind) { return static_cast<std::size_t>(kind); }
    // A request that carries headers or a body follows redirects within its
    // origin only: the access token and a history record never reach another
    // host or port. `conditions` are headers that tell nothing about the
    // client (a conditional download's validators) and do not hold redirects back.
    QCoro::Task<HttpOutcome> send(QByteArray method, QString url, std::optional<HeaderMap> headers,
                                  QByteArray body, TransferLimits limits, HeaderMap conditions = {},
                                  BodyReading reading = BodyReading::Decoded);
    // send() judged: an answer outside 200-299 or a transport failure is
    // reported and yields nothing. `logged` adds the request and response records.
    QCoro::Task<std::optional<ApiResponse>> request(QByteArray method, QString url,
                                                    std::optional<HeaderMap> headers,
                                                    QByteArray body, bool logged,
                                                    TransferLimits limits);
    // request() without the last step: the outcome, with every failure reported.
    QCoro::Task<HttpOutcome> reportedOutcome(QByteArray method, QString url,
                                             std::optional<HeaderMap> headers, QByteArray body,
                                             bool logged, TransferLimits limits,
                                             BodyReading reading = BodyReading::Decoded);

    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    std::array<TransferLimits, 3> m_limits;
    static ApiClient* _instance;
};

} // namespace vestrel
