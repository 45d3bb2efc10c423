#include "network/api_client.h"

#include "network/proxy_manager.h"
#include "network/tls_session_cache.h"
#include "network/tls_trust.h"
#include "utils/bounded_json.h"
#include "utils/logging/log.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vestrel {

ApiClient* ApiClient::_instance = nullptr;

ApiClient::ApiClient()
    : m_limits{defaultLimits(RequestKind::Feed), defaultLimits(RequestKind::Configuration),
               defaultLimits(RequestKind::HistoryUpload)} {}

TransferLimits ApiClient::defaultLimits(RequestKind kind) {
    using std::chrono::seconds;
    switch (kind) {
    case RequestKind::Feed:
    case RequestKind::Configuration:
        return {seconds(60), qint64{8} << 20};
    case RequestKind::HistoryUpload:
        break;
    }
    return {seconds(30), qint64{64} << 10};
}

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

// An answer came, but its body cannot be read.
class UnreadableAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the network thread may read of an answer ahead of its reader.
constexpr qint64 kReadAheadBytes = 256 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

ApiResponse decode(QNetworkReply& reply, const QByteArray& bytes, BodyReading reading) {
    ApiResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.raw = bytes;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        response.headers.emplace_back(name, value);
    if (bytes.isEmpty() || reading == BodyReading::Raw)
        return response;
    const QString contentType =
        reply.header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    if (contentType.contains(QLatin1String("json"))) {
        response.json = parseBoundedJson(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Scheme, host and port, with the scheme's own port where none is written.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& url) {
        return url.port(isHttps(url) ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

} // namespace

QCoro::Task<HttpOutcome> ApiClient::send(QByteArray method, QString url,
                                         std::optional<HeaderMap> headers, QByteArray body,
                                         TransferLimits limits, HeaderMap conditions,
                                         BodyReading reading) {
    // Proxy step: the same choice for every request, whatever its host.
    co_await ProxyManager::instance().getProxyList();
    const QUrl target(url);
    if (!target.isValid() || target.scheme().isEmpty() || target.host().isEmpty())
        throw std::runtime_error("Invalid URL: " + url.toStdString());
    manager().setProxy(ProxyManager::networkProxyForRule(ProxyManager::instance().proxyRule()));
    // TLS is set up before the first HTTPS connection, and not before.
    const bool secure = isHttps(target);
    if (secure)
        prepareTls();

    // Headers (the access token) and a body are for the origin addressed
    // alone; a bare download may follow any redirect that is not less safe.
    const bool confined = headers.has_value() || !body.isEmpty();
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         confined ? QNetworkRequest::UserVerifiedRedirectPolicy
                                  : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));
    if (headers) {
        for (const auto& [key, value] : *headers)
            request.setRawHeader(key.toUtf8(), value.toUtf8());
    }
    for (const auto& [key, value] : conditions)
        request.setRawHeader(key.toUtf8(), value.toUtf8());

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
    QNetworkReply* raw = reply.get();
    // The network thread reads no further ahead than this of what is taken
    // below, however fast the server sends.
    raw->setReadBufferSize(kReadAheadBytes);

    // Why the transfer was cut off here, if it was. The handlers below run
    // only while the reply lives, which may be after this task has ended.
    auto stopped = std::make_shared<QString>();
    const auto stop = [raw, stopped](const QString& why) {
        if (!stopped->isEmpty())
            return;
        *stopped = why;
        raw->abort();
    };

    QObject::connect(raw, &QNetworkReply::redirected, raw, [=](const QUrl& to) {
        const QUrl next = target.resolved(to);
        // A redirect to HTTPS is announced before its request is sent, which
        // copies the TLS configuration only then.
        if (!secure && isHttps(next))
            prepareTls();
        if (!confined)
            return;
        if (sameOrigin(target, next))
            emit raw->redirectAllowed();
        else
            stop(QStringLiteral("a redirect to another origin was refused (%1)")
                     .arg(next.toString(QUrl::RemoveUserInfo)));
    });

    // The body is watched as it arrives: an answer that declares or brings
    // more than the limit is cut off there, not read to its end.
    const qint64 maxBody = limits.maxBodyBytes;
    const auto tooLarge = [maxBody] {
        return QStringLiteral("the answer is larger than %1 bytes").arg(maxBody);
    };
    // The body is taken from the reply as it arrives, into one block sized
    // for a declared length: neither the reply's buffer nor a copy of it at
    // the end holds the whole body a second time.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [=] {
        const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > maxBody)
            stop(tooLarge());
        else if (declared.isValid() && declared.toLongLong() > received->capacity())
            received->reserve(static_cast<qsizetype>(declared.toLongLong()));
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [=] {
        if (!stopped->isEmpty())
            return;
        if (received->size() + raw->bytesAvailable() > maxBody) {
            stop(tooLarge());
            return;
        }
        received->append(raw->readAll());
    });

    // A server that keeps sending a byte now and then never trips the
    // inactivity time-out; this one ends the download whatever the traffic.
    auto* deadline = new QTimer(raw);
    deadline->setSingleShot(true);
    const auto totalMs = std::clamp<std::chrono::milliseconds::rep>(
        limits.total.count(), 0, std::numeric_limits<int>::max());
    QObject::connect(deadline, &QTimer::timeout, raw,
                     [=] { stop(QStringLiteral("no complete answer within %1 ms").arg(totalMs)); });
    deadline->start(static_cast<int>(totalMs));

    co_await raw;
    deadline->stop();

    HttpOutcome outcome;
    if (!stopped->isEmpty()) {
        outcome.transportError = *stopped;
        co_return outcome;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    received->append(raw->readAll());
    const QByteArray bytes = std::move(*received);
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
    try {
        outcome.response = decode(*reply, bytes, reading);
    } catch (const std::exception& e) {
        // Reported like any failure of the request, with what was wrong.
        throw UnreadableAnswer("the answer from " + url.toStdString() +
                               " cannot be read: " + e.what());
    }
    co_return outcome;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::request(QByteArray method, QString url,
                                                           std::optional<HeaderMap> headers,
                                                           QByteArray body, bool logged,
                                                           TransferLimits limits) {
    HttpOutcome outcome = co_await reportedOutcome(
        std::move(method), std::move(url), std::move(headers), std::move(body), logged, limits);
    if (outcome.response && outcome.response->isSuccess())
        co_return std::move(outcome.response);
    co_return std::nullopt;
}

QCoro::Task<HttpOutcome> ApiClient::reportedOutcome(QByteArray method, QString url,
                                                    std::optional<HeaderMap> headers,
                                                    QByteArray body, bool logged,
                                                    TransferLimits limits, BodyReading reading) {
    const std::string what = method.toStdString() + " " + url.toStdString();
    HttpOutcome outcome;
    try {
        if (logged) {
            QString text = QString::fromLatin1(method) + QStringLiteral(": \n ") + url +
                           QStringLiteral(" \n HEADERS : \n ") +
                           NetworkHelper::describeHeaders(headers ? &*headers : nullptr);
            if (method == "POST")
                text += QStringLiteral(" \n BODY: \n ") + QString::fromUtf8(body);
            Log::d(text);
        }
        outcome = co_await send(method, url, std::move(headers), body, limits, {}, reading);
        if (!outcome.response)
            throw std::runtime_error(what + " failed: " + outcome.transportError.toStdString());
        const ApiResponse& response = *outcome.response;
        if (!response.isSuccess())
            throw std::runtime_error(what + " answered " + std::to_string(response.statusCode) +
                                     " " + response.statusMessage.toStdString());
        if (logged && reading == BodyReading::Decoded)
            Log::jasonPrint(response.statusCode, response.logData());
    } catch (const UnreadableAnswer& e) {
        LoggingFacility::instance().handle(e);
        outcome.transportError = QString::fromUtf8(e.what());
        outcome.unreadableAnswer = true;
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
        if (!outcome.response && outcome.transportError.isEmpty())
            outcome.transportError = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::get(QString url, bool isRSS,
                                                       std::optional<QString> token) {
    std::optional<HeaderMap> headers;
    if (token)
        headers = NetworkHelper::getHeaders(*token);
    co_return co_await request("GET", std::move(url), std::move(headers), {}, !isRSS,
                               limits(RequestKind::Configuration));
}

QCoro::Task<HttpOutcome> ApiClient::getForOutcome(QString url, QString token, BodyReading reading) {
    co_return co_await reportedOutcome("GET", std::move(url), NetworkHelper::getHeaders(token), {},
                                       true, limits(RequestKind::Configuration), reading);
}

QCoro::Task<std::optional<ApiResponse>> ApiClient::post(QString body, HeaderMap headers,
                                                        QString url) {
    co_return co_await request("POST", std::move(url), std::move(headers), body.toUtf8(), true,
                               limits(RequestKind::HistoryUpload));
}

QCoro::Task<HttpOutcome> ApiClient::postForOutcome(QByteArray body, HeaderMap headers,
                                                   QString url) {
    co_return co_await reportedOutcome("POST", std::move(url), std::move(headers), std::move(body),
                                       true, limits(RequestKind::HistoryUpload));
}

QCoro::Task<HttpOutcome> ApiClient::getFeed(QString url, HeaderMap conditions) {
    co_return co_await send("GET", url, std::nullopt, {}, limits(RequestKind::Feed),
                            std::move(conditions));
}

} // namespace vestrel
