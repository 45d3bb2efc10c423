#pragma once

#include "utils/instant.h"

#include <QString>

#include <optional>

namespace vestrel {

// Reads an ISO 8601 date-time: "YYYY-MM-DD", optionally followed by "T" (or
// one blank) and "HH:MM", ":SS" and a fraction of any length (kept to the
// microsecond), then optionally "Z" or an offset "+HH:MM", "+HHMM", "+HH".
// Without a zone the text is local time. Nothing else is accepted.
std::optional<Instant> parseIso8601(const QString& text);

// Whole days from `from` to `to`, truncated toward zero: negative when `from`
// lies in the future of `to`.
qint64 wholeDaysBetween(const Instant& from, const Instant& to);

} // namespace vestrel
