#pragma once

#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vestrel {

// A connectivity value: text, or the boolean of `readonly`.
using ParamValue = std::variant<QString, bool>;
using ParamMap = OrderedMap<QString, ParamValue>;

struct ParamLine {
    QString key;
    QString value; // as found, before typing
};

// The line rule of server.txt and vestrel_config.txt: key before the first ':',
// value after the last blank, nothing trimmed but one carriage return at the
// end of the line (a file saved with Windows line ends).
// Blank lines are skipped unless keepBlank; `log_path` lines are dropped.
std::optional<ParamLine> readParamLine(const QString& line, bool keepBlank = false);

// Typed value of a key: `readonly` is true only for the exact word "true".
ParamValue typedParamValue(const QString& key, const QString& value);

QString paramText(const ParamValue& value);

// "key: value\n" per entry, in order.
QString writeParams(const ParamMap& map);

// "{server_url: …, zone: …, token: ********, readonly: false}" with the token masked.
QString describeParams(const ParamMap& map);

} // namespace vestrel
