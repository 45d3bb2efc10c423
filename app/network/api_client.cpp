#include "network/api_client.h"

#include "main.h"
#include "network/proxy_manager.h"
#include "utils/logging/log.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace vestrel {

ApiClient* ApiClient::_instance = nullptr;

ApiClient& ApiClient::instance() {
    if (!_instance)
        _instance = new ApiClient();
    return *_instance;
}

QNetworkAccessManager& ApiClient::manager() {
    if (!m_manager)
        m_manager = std::make_unique<QNetworkAccessManager>();
    return *m_manager;
}

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

ApiResponse decode(QNetworkReply& reply, const QByteArray& bytes) {
    ApiResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.raw = bytes;
    if (bytes.isEmpty())
        return response;
    const QString contentType =
        reply.header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    if (contentType.contains(QLatin1String("json"))) {
        response.json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8);
        response.text = decoder(bytes);
    }
    return response;
}

} // namespace

QCoro::Task<HttpOutcome> ApiClient::send(QByteArray method, QString url,
                                         std::optional<HeaderMap> headers, QByteArray body) {
    // Proxy step: the same choice for every request, whatever its host.
    co_await ProxyManager::instance().getProxyList();
    const QUrl target(url);
    if (!target.isValid() || target.scheme().isEmpty() || target.host().isEmpty())
        throw std::runtime_error("Invalid URL: " + url.toStdString());
    manager().setProxy(ProxyManager::networkProxyForRule(ProxyManager::instance().proxyRule()));
    // The trust anchor joins the TLS configuration before the first HTTPS
    // connection, and not before: loading TLS costs memory a client that only
    // speaks plain HTTP never needs.
    const bool secure = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure)
        installPendingTrustAnchor();

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));
    if (headers) {
        for (const auto& [key, value] : *headers)
            request.setRawHeader(key.toUtf8(), value.toUtf8());
    }

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        method == "POST" ? manager().post(request, body)
                         : manager().sendCustomRequest(request, method, body));
    if (!secure) {
        // A redirect to HTTPS is announced before its request is sent, which
        // copies the TLS configuration only then.
        QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [](const QUrl& to) {
            if (to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
                installPendingTrustAnchor();
        });
    }
    co_await reply.get();

    HttpOutcome outcome;
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!answered) {
        outcome.transportError = reply->errorString();
        co_return outcome;
    }
    outcome.response = decode(*reply, reply->readAll());
    co_return outcome;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::get(QString url, bool isRSS,
                                                       std::optional<QString> token) {
    try {
        std::optional<HeaderMap> headers;
        if (token)
            headers = NetworkHelper::getHeaders(*token);
        if (!isRSS) {
            Log::d(QStringLiteral("GET: \n ") + url + QStringLiteral(" \n HEADERS : \n ") +
                   NetworkHelper::describeHeaders(headers ? &*headers : nullptr));
        }
        const HttpOutcome outcome = co_await send("GET", url, headers, {});
        if (!outcome.response)
            throw std::runtime_error("GET " + url.toStdString() +
                                     " failed: " + outcome.transportError.toStdString());
        const ApiResponse& response = *outcome.response;
        if (!response.isSuccess())
            throw std::runtime_error("GET " + url.toStdString() + " answered " +
                                     std::to_string(response.statusCode) + " " +
                                     response.statusMessage.toStdString());
        if (!isRSS)
            Log::jasonPrint(response.statusCode, response.logData());
        co_return response;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::post(QString body, HeaderMap headers,
                                                        QString url) {
    try {
        Log::d(QStringLiteral("POST: \n ") + url + QStringLiteral(" \n HEADERS : \n ") +
               NetworkHelper::describeHeaders(&headers) + QStringLiteral(" \n BODY: \n ") + body);
        const HttpOutcome outcome = co_await send("POST", url, headers, body.toUtf8());
        if (!outcome.response)
            throw std::runtime_error("POST " + url.toStdString() +
                                     " failed: " + outcome.transportError.toStdString());
        const ApiResponse& response = *outcome.response;
        if (!response.isSuccess())
            throw std::runtime_error("POST " + url.toStdString() + " answered " +
                                     std::to_string(response.statusCode) + " " +
                                     response.statusMessage.toStdString());
        Log::jasonPrint(response.statusCode, response.logData());
        co_return response;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return std::nullopt;
}

QCoro::Task<HttpOutcome> ApiClient::getFeed(QString url) {
    co_return co_await send("GET", url, std::nullopt, {});
}

} // namespace vestrel
