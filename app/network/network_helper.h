#pragma once

#include "utils/ordered_map.h"

#include <QString>

#include <stdexcept>

namespace vestrel {

using HeaderMap = OrderedMap<QString, QString>;
using QueryMap = OrderedMap<QString, QString>;

class InvalidInputException : public std::runtime_error {
public:
    InvalidInputException()
        : std::runtime_error("Invalid Input Exception") {}
};

class NetworkHelper {
public:
    // "Access-Token" then "content-type".
    static HeaderMap getHeaders(const QString& token);

    // url + "/" + zone + "/config/?" + the non-blank entries as key=value joined by '&'.
    // Keys and values are percent-encoded as query components. Throws
    // InvalidInputException for a value containing a blank.
    static QString concatUrlQueryParam(const QString& url, const QueryMap& params,
                                       const QString& zone);

    // A query key or value, percent-encoded.
    static QString encodeQueryComponent(const QString& text);

    // "{Access-Token: ********, content-type: application/json}", or "null".
    static QString describeHeaders(const HeaderMap* headers);
};

class QueryParam {
public:
    static QueryMap configParams(const QString& hostname, const QString& localIp,
                                 const QString& uuid);
};

} // namespace vestrel
