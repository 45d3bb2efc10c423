#include "utils/instant.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <limits>
#include <stdexcept>

namespace vestrel {

namespace {

using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerMilli = 1'000;

Qt::TimeSpec specOf(bool isUtc) {
    return isUtc ? Qt::UTC : Qt::LocalTime;
}

// Calendar fields of a moment in one representation, with the fraction of the
// second split into milliseconds and the microseconds beyond them.
struct Fields {
    QDate date;
    QTime time; // whole seconds
    int millis = 0;
    int micros = 0;
};

Fields fieldsOf(Instant::TimePoint point, bool isUtc) {
    const auto wholeSeconds = floor<seconds>(point);
    const qint64 fraction = (point - wholeSeconds).count(); // 0..999999
    const QDateTime dt =
        QDateTime::fromSecsSinceEpoch(wholeSeconds.time_since_epoch().count(), specOf(isUtc));
    return {dt.date(), dt.time(), int(fraction / kMicrosPerMilli), int(fraction % kMicrosPerMilli)};
}

// Four digits for years 0..9999; outside that a sign and six digits. Years are
// astronomical (year 0 is 1 BC), as ISO 8601 counts them.
QString yearText(const QDate& date) {
    int year = date.year();
    if (year < 0)
        ++year;
    if (year >= 0 && year <= 9999)
        return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    const QChar sign = year < 0 ? QLatin1Char('-') : QLatin1Char('+');
    return sign + QStringLiteral("%1").arg(qAbs(qint64(year)), 6, 10, QLatin1Char('0'));
}

QString two(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString three(int value) {
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

QString formatFields(const Fields& f, QChar dateTimeSeparator) {
    QString text = yearText(f.date) + QLatin1Char('-') + two(f.date.month()) + QLatin1Char('-') +
                   two(f.date.day()) + dateTimeSeparator + two(f.time.hour()) + QLatin1Char(':') +
                   two(f.time.minute()) + QLatin1Char(':') + two(f.time.second()) +
                   QLatin1Char('.') + three(f.millis);
    if (f.micros != 0)
        text += three(f.micros);
    return text;
}

Instant::TimePoint fromMicros(qint64 micros) {
    return Instant::TimePoint(microseconds(micros));
}

} // namespace

Instant Instant::nowUtc() {
    return {floor<microseconds>(std::chrono::system_clock::now()), true};
}

Instant Instant::nowLocal() {
    return nowUtc().toLocal();
}

Instant Instant::fromQDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid())
        throw std::invalid_argument("Instant: invalid QDateTime");
    const qint64 ms = dateTime.toMSecsSinceEpoch();
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / kMicrosPerMilli;
    if (ms > kLimit || ms < -kLimit)
        throw std::out_of_range("Instant: QDateTime outside the representable range");
    return {fromMicros(ms * kMicrosPerMilli), dateTime.timeSpec() != Qt::LocalTime};
}

Instant Instant::fromSecondsSinceEpochLocal(qint64 seconds) {
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / kMicrosPerSecond;
    if (seconds > kLimit || seconds < -kLimit)
        throw std::out_of_range("Instant: seconds since the epoch outside the representable range");
    return {fromMicros(seconds * kMicrosPerSecond), false};
}

std::optional<Instant> Instant::parseLocalDateTime(const QString& text) {
    // [0-9], not \d: \d would also accept digits of other scripts. Anchored as a
    // whole, since "$" would also match before a trailing newline.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2}) "
                       "([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3}|[0-9]{6})")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) {
        return m.capturedView(group).toInt();
    };
    const QString fraction = m.captured(7);
    const int millis = fraction.left(3).toInt();
    const int micros = fraction.size() == 6 ? fraction.mid(3).toInt() : 0;

    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), millis);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime local(date, time, Qt::LocalTime);
    // A wall-clock time skipped by a daylight-saving change is either invalid or
    // moved by Qt; neither is the time that was written.
    if (!local.isValid() || local.date() != date || local.time() != time)
        return std::nullopt;
    return Instant{fromMicros(local.toMSecsSinceEpoch() * kMicrosPerMilli + micros), false};
}

QDateTime Instant::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(floor<milliseconds>(time).time_since_epoch().count(),
                                          specOf(isUtc));
}

int Instant::microsecond() const {
    const qint64 count = time.time_since_epoch().count();
    return int(((count % kMicrosPerMilli) + kMicrosPerMilli) % kMicrosPerMilli);
}

qint64 Instant::secondsSinceEpoch() const {
    return floor<seconds>(time).time_since_epoch().count();
}

QString Instant::toIso8601() const {
    QString text = formatFields(fieldsOf(time, isUtc), QLatin1Char('T'));
    if (isUtc)
        text += QLatin1Char('Z');
    return text;
}

QString Instant::toLocalDateTimeText() const {
    return formatFields(fieldsOf(time, false), QLatin1Char(' '));
}

} // namespace vestrel
