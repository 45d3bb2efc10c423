#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <compare>
#include <optional>

namespace vestrel {

// A point in time with microsecond precision that also remembers whether it is
// held as UTC or as local time. The point itself is absolute: toUtc()/toLocal()
// change only the representation, which decides the calendar fields used by the
// text forms (and whether the ISO text ends in "Z").
struct Instant {
    using Micros = std::chrono::microseconds;
    using TimePoint = std::chrono::sys_time<Micros>;

    TimePoint time{}; // microseconds since 1970-01-01T00:00:00Z
    bool isUtc = true;

    static Instant nowUtc();
    static Instant nowLocal();

    // Keeps the moment and the representation: Qt::LocalTime becomes a local
    // instant; UTC, fixed offsets and named zones become UTC instants.
    // Throws std::invalid_argument for an invalid QDateTime and std::out_of_range
    // for a moment outside the microsecond range (about ±292,000 years).
    static Instant fromQDateTime(const QDateTime& dateTime);

    // The local instant at a whole second since the epoch (no fraction).
    // Throws std::out_of_range when the second is outside the microsecond range.
    static Instant fromSecondsSinceEpochLocal(qint64 seconds);

    // Parses the local date-time text written by toLocalDateTimeText():
    // "yyyy-MM-dd HH:mm:ss.fff" or "yyyy-MM-dd HH:mm:ss.ffffff", nothing else.
    // Gives a local instant, or nullopt for any other text, impossible field values
    // or a local time that does not exist (skipped by a daylight-saving change).
    static std::optional<Instant> parseLocalDateTime(const QString& text);

    Instant toUtc() const { return {time, true}; }
    Instant toLocal() const { return {time, false}; }

    // In this instant's own representation, truncated to milliseconds.
    QDateTime toQDateTime() const;

    // The microseconds beyond the millisecond, 0..999.
    int microsecond() const;

    // Whole seconds since the epoch, rounded toward negative infinity, so that
    // 1969-12-31T23:59:59.5Z gives -1 (the second it lies in), not 0.
    qint64 secondsSinceEpoch() const;

    // "YYYY-MM-DDTHH:MM:SS.mmm", then three more digits only when microsecond()
    // is not zero, then "Z" for a UTC instant and nothing for a local one.
    // Fields are those of the instant's own representation.
    QString toIso8601() const;

    // "yyyy-MM-dd HH:mm:ss.mmm" in local time, then three more digits only when
    // microsecond() is not zero; no zone suffix. Always local fields, whatever
    // the representation.
    QString toLocalDateTimeText() const;

    bool isAtSameMomentAs(const Instant& other) const { return time == other.time; }

    // Equal only when moment and representation are both equal. Ordered by
    // moment; at the same moment a local instant sorts before a UTC one, so the
    // order agrees with ==. Use isAtSameMomentAs() to compare moments only.
    friend bool operator==(const Instant&, const Instant&) = default;
    friend std::strong_ordering operator<=>(const Instant&, const Instant&) = default;
};

} // namespace vestrel
