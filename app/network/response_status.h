#pragma once

#include "utils/bounded_json.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrel {

// What a request yields: status, status text and the decoded body. A body the
// server declares as JSON is decoded as JSON; any other body is text; unless
// the caller reads the body itself (BodyReading::Raw), when it is in `raw` only.
struct ApiResponse {
    int statusCode = 0;
    QString statusMessage;
    std::optional<nlohmann::ordered_json> json;
    std::optional<QString> text;
    QByteArray raw;                                         // the body as received
    std::vector<std::pair<QByteArray, QByteArray>> headers; // as received, in order

    // The value of the first header called `name` (in any case), or empty.
    QByteArray header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasBody() const { return json.has_value() || text.has_value(); }
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    // The largest body left undecoded that the response log prints.
    static constexpr qsizetype kMaxLoggedRawBytes = 64 * 1024;

    // The body in the form the response log prints (text becomes a JSON string).
    // A document too deep to print safely is named, not copied; so is a body
    // left undecoded (raw only) that is larger than kMaxLoggedRawBytes, and a
    // smaller one is printed as the JSON it holds, else as text.
    std::optional<nlohmann::ordered_json> logData() const {
        if (json && jsonDocumentDeeperThan(*json))
            return nlohmann::ordered_json("(a JSON document nested deeper than " +
                                          std::to_string(kMaxJsonDepth) + " levels, not shown)");
        if (json)
            return json;
        if (text)
            return nlohmann::ordered_json(text->toStdString());
        if (raw.isEmpty())
            return std::nullopt;
        if (raw.size() > kMaxLoggedRawBytes)
            return nlohmann::ordered_json("(a body of " + std::to_string(raw.size()) +
                                          " bytes, not shown)");
        try {
            return parseBoundedJson(std::string_view(raw.constData(), raw.size()));
        } catch (const std::exception&) {
            return nlohmann::ordered_json(raw.toStdString());
        }
    }
};

// A request's outcome before any judgement: an answer with whatever status, or
// the transport failure that prevented one.
// Who reads an answer's body: the request layer (JSON or text), or the caller
// from the bytes alone, without a decoded copy beside them.
enum class BodyReading { Decoded, Raw };

struct HttpOutcome {
    std::optional<ApiResponse> response;
    QString transportError;
    // With a transport failure: the server did answer, but what it sent could
    // not be read (a body declared as JSON that is not, or is nested too deep).
    bool unreadableAnswer = false;
};

} // namespace vestrel
