/*
 * Builds what requests to the backend carry: the token and JSON content-type headers, the
 * configuration URL with its percent-encoded query, and the identity parameters for that query. It
 * also renders headers for logging with the token masked. Each function only builds strings and
 * maps.
 */
#include "network/network_helper.h"

#include "utils/client_version.h"
#include "utils/logging/logging_facility.h"

#include <QStringList>
#include <QUrl>

namespace vestrel {

HeaderMap NetworkHelper::getHeaders(const QString& token) {
    HeaderMap headers;
    headers.set(QStringLiteral("Access-Token"), token);
    headers.set(QStringLiteral("content-type"), QStringLiteral("application/json"));
    return headers;
}

QString NetworkHelper::encodeQueryComponent(const QString& text) {
    // Every character outside the unreserved set is percent-encoded, so the result is plain ASCII;
    // for example "a&b" becomes "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString NetworkHelper::concatUrlQueryParam(const QString& url, const QueryMap& params,
                                           const QString& zone) {
    // With an empty URL or no parameters the URL is returned unchanged, without zone or path.
    if (url.isEmpty() || params.empty())
        return url;
    // The zone is inserted as given, without percent-encoding.
    QString out = url + QLatin1Char('/') + zone + QStringLiteral("/config/?");
    for (const auto& [key, value] : params) {
        // A blank or whitespace-only value is skipped before the blank test, so " " is dropped
        // rather than rejected.
        if (value.trimmed().isEmpty())
            continue;
        if (value.contains(QLatin1Char(' ')))
            throw InvalidInputException();
        out += encodeQueryComponent(key) + QLatin1Char('=') + encodeQueryComponent(value) +
               QLatin1Char('&');
    }
    // This drops the trailing '&'; if every value was skipped it drops the '?' instead, leaving
    // url/zone/config/.
    out.chop(1);
    return out;
}

QString NetworkHelper::describeHeaders(const HeaderMap* headers) {
    if (!headers)
        return QStringLiteral("null");
    QStringList parts;
    for (const auto& [key, value] : *headers) {
        // The name is compared case-insensitively, so "access-token" is masked too; an empty token
        // is shown as empty.
        const bool secret = key.compare(QLatin1String("Access-Token"), Qt::CaseInsensitive) == 0;
        parts << key + QStringLiteral(": ") +
                     (secret && !value.isEmpty() ? QLatin1String(LoggingFacility::kMask) : value);
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

QueryMap QueryParam::configParams(const QString& hostname, const QString& localIp,
                                  const QString& uuid) {
    QueryMap query;
    query.set(QStringLiteral("uuid"), uuid);
    query.set(QStringLiteral("hostname"), hostname);
    query.set(QStringLiteral("local_ip"), localIp);
    query.set(QStringLiteral("version"), QLatin1String(kClientVersion));
    return query;
}

} // namespace vestrel
