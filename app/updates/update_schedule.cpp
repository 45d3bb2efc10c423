/*
 * Parses ISO 8601 date-times into Instant values and measures whole days between two instants.
 * parseIso8601 matches one regular expression, builds a QDateTime in local time, UTC or a fixed
 * offset, and adds the fraction of a second afterwards as microseconds, because the QTime is built
 * from hours, minutes and seconds only.
 */
#include "updates/update_schedule.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <stdexcept>

namespace vestrel {

std::optional<Instant> parseIso8601(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        R"((Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups 1–3 are the date, 4–6 the time, 7 the fraction and 8 the zone. An unmatched group
    // captures "", which toInt reads as 0, so a bare date is midnight and missing seconds are 0.
    const auto number = [&match](int group) {
        return match.captured(group).toInt();
    };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // QDate rejects values such as month 13 or 30 February, and QTime rejects hour 24 or minute
    // 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    QDateTime dateTime;
    if (zone.isEmpty()) {
        dateTime = QDateTime(date, time);
        // A local time skipped by a daylight-saving change does not exist.
        if (!dateTime.isValid() || dateTime.time() != time)
            return std::nullopt;
    } else if (zone == QLatin1String("Z")) {
        dateTime = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        // "+05:30" gives digits "0530", so 5 hours and 30 minutes, an offset of 19800 seconds;
        // "-08" gives -28800.
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        dateTime = QDateTime(date, time, Qt::OffsetFromUTC, (sign * (hours * 3600 + minutes * 60)));
    }
    // The fraction is cut to 6 digits and then padded with zeros: "5" becomes 500000 µs, and
    // "1234567" becomes 123456, with no rounding.
    QString fraction = match.captured(7).left(6);
    fraction = fraction.leftJustified(6, QLatin1Char('0'));
    try {
        Instant instant = Instant::fromQDateTime(dateTime);
        instant.time += std::chrono::microseconds(fraction.toLongLong());
        return instant;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A gap of 47 hours forward gives 1, and 47 hours backward gives -1.
qint64 wholeDaysBetween(const Instant& from, const Instant& to) {
    using Days = std::chrono::duration<qint64, std::ratio<86400>>;
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<Days>(to.time - from.time).count();
}

} // namespace vestrel
