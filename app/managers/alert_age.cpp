#include "managers/alert_age.h"

#include <QTime>

namespace vestrel::alert_age {

qint64 fieldsAsUtcSeconds(const Instant& instant) {
    // A UTC instant's fields read as UTC are its own whole seconds.
    if (instant.isUtc)
        return instant.secondsSinceEpoch();
    const QDateTime dateTime = instant.toQDateTime();
    const QTime time = dateTime.time();
    return QDateTime(dateTime.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC)
        .toSecsSinceEpoch();
}

std::int64_t minutesBetween(const Instant& later, const Instant& earlier) {
    // Integer division truncates toward zero: -419 s is -6 minutes.
    return (fieldsAsUtcSeconds(later) - fieldsAsUtcSeconds(earlier)) / 60;
}

qint64 beyondWindowUpTo(const Instant& now) {
    // An item is beyond the window once its age in whole minutes exceeds
    // kMaxMinutes, that is once (kMaxMinutes + 1) minutes have passed.
    return fieldsAsUtcSeconds(now.toUtc()) - qint64(kMaxMinutes + 1) * 60;
}

} // namespace vestrel::alert_age
