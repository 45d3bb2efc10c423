#include "network/api_client.h"

#include "network/proxy_manager.h"
#include "network/tls_session_cache.h"
#include "network/tls_trust.h"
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

// Whether the error of a reply with a status line only restates that status:
// Qt reports an HTTP error status (4xx, 5xx) as an error of its own, and a
// redirect it would not follow as a redirect error. Every other error ended
// the transfer early.
bool errorRestatesStatus(QNetworkReply::NetworkError error, int status) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::NoError:
        return true;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return status >= 300 && status <= 399;
    case E::ProxyAuthenticationRequiredError:
        return status == 407;
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::AuthenticationRequiredError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
    case E::ProtocolInvalidOperationError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
        return status >= 400;
    default:
        return false;
    }
}

// The trust anchor and the session cache bound join the TLS setup before the
// first HTTPS connection, and not before: loading TLS costs memory a client
// that only speaks plain HTTP never needs.
void prepareTls() {
    boundTlsSessionCaches();
    installPendingTrustAnchor();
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
    // TLS is set up before the first HTTPS connection, and not before.
    const bool secure = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure)
        prepareTls();

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));
    if (headers) {
        for (const auto& [key, value] : *headers)
            request.setRawHeader(key.toUtf8(), value.toUtf8());
    }

    // A request without a body goes out without body headers (no
    // "Content-Length: 0" on a GET).
    QNetworkReply* sent = nullptr;
    if (method == "GET")
        sent = manager().get(request);
    else if (method == "POST")
        sent = manager().post(request, body);
    else if (body.isEmpty())
        sent = manager().sendCustomRequest(request, method);
    else
        sent = manager().sendCustomRequest(request, method, body);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(sent);
    if (!secure) {
        // A redirect to HTTPS is announced before its request is sent, which
        // copies the TLS configuration only then.
        QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [](const QUrl& to) {
            if (to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
                prepareTls();
        });
    }
    co_await reply.get();

    HttpOutcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->readAll();
    // A status line alone is not an answer: the connection may still have
    // failed before the body was complete (closed early, the transfer
    // time-out). When the peer's close is seen while the body is being read,
    // Qt reports the body as complete, so its length is checked as well (Qt
    // leaves no Content-Length on a body it decompressed).
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cutShort = declared.isValid() && bytes.size() < declared.toLongLong();
    if (cutShort) {
        outcome.transportError = QStringLiteral("the connection ended after %1 of %2 bytes")
                                     .arg(bytes.size())
                                     .arg(declared.toLongLong());
        co_return outcome;
    }
    if (!status.isValid() || !errorRestatesStatus(reply->error(), status.toInt())) {
        outcome.transportError = reply->errorString();
        co_return outcome;
    }
    outcome.response = decode(*reply, bytes);
    co_return outcome;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::request(QByteArray method, QString url,
                                                           std::optional<HeaderMap> headers,
                                                           QByteArray body, bool logged) {
    const std::string what = method.toStdString() + " " + url.toStdString();
    try {
        if (logged) {
            QString text = QString::fromLatin1(method) + QStringLiteral(": \n ") + url +
                           QStringLiteral(" \n HEADERS : \n ") +
                           NetworkHelper::describeHeaders(headers ? &*headers : nullptr);
            if (method == "POST")
                text += QStringLiteral(" \n BODY: \n ") + QString::fromUtf8(body);
            Log::d(text);
        }
        const HttpOutcome outcome = co_await send(method, url, std::move(headers), body);
        if (!outcome.response)
            throw std::runtime_error(what + " failed: " + outcome.transportError.toStdString());
        const ApiResponse& response = *outcome.response;
        if (!response.isSuccess())
            throw std::runtime_error(what + " answered " + std::to_string(response.statusCode) +
                                     " " + response.statusMessage.toStdString());
        if (logged)
            Log::jasonPrint(response.statusCode, response.logData());
        co_return response;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::get(QString url, bool isRSS,
                                                       std::optional<QString> token) {
    std::optional<HeaderMap> headers;
    if (token)
        headers = NetworkHelper::getHeaders(*token);
    co_return co_await request("GET", std::move(url), std::move(headers), {}, !isRSS);
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::post(QString body, HeaderMap headers,
                                                        QString url) {
    co_return co_await request("POST", std::move(url), std::move(headers), body.toUtf8(), true);
}

QCoro::Task<HttpOutcome> ApiClient::getFeed(QString url) {
    co_return co_await send("GET", url, std::nullopt, {});
}

} // namespace vestrel
